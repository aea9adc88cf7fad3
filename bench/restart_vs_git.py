#!/usr/bin/env python3
"""Restart of a resident over a large enrolled tree, paired with git status.

A generated tree (bench/restart_corpus.py: 100,000 files of ~1 KiB in nested
folders, seeded) is copied once per mw under test, enrolled (watch=on) by a
resident of a data root of its own, and that resident is stopped. Then, in
alternating rounds (the order turned round every round), each mw is started
again (`mw --port P --conf C boot`, a real resident on a free loopback port)
and timed from its start to
  - the first answer of GET /health (any status; its body says whether the
    stores are still loading),
  - the first answer of a verb on the enrolled store (POST /interp
    `fsvctl:log <path>a file of the tree</path>`, sent as soon as the port accepts),
and its RSS is taken once that verb answered and again once it settled
(the resident's trim); then it is stopped, the stop timed. `git
status` runs on a committed repository of the same tree in the same rounds,
and so does the floor (bench/restart_floor.cpp: a walk of the first mw's
tree and a read of every file into memory on the loader's threads, what
any restart of a store served from RAM must do), timed from its start to
its exit. Medians of the rounds; the load average beside every figure.

Goals: restart to the verb's answer <= 3x git status and <= 1 s; RSS <= 1.5x
the tree's content bytes.

Usage: bench/restart_vs_git.py MW [--base OTHER_MW] [--floor BENCH_RESTART_FLOOR] [--rounds 7] [--files 100000]
(the floor's program is looked for beside MW, in bench/, when not named)
"""
import argparse, http.client, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

parser = argparse.ArgumentParser()
parser.add_argument("mw")
parser.add_argument("--base", help="a second mw (the build before a change), timed in the same rounds")
parser.add_argument("--rounds", type=int, default=7)
parser.add_argument("--files", type=int, default=100000)
parser.add_argument("--seed", type=int, default=6107)
parser.add_argument("--floor", help="bench_restart_floor (default: bench/bench_restart_floor beside MW)")
args = parser.parse_args()
args.mw = os.path.realpath(args.mw)
args.base = args.base and os.path.realpath(args.base)
args.floor = args.floor and os.path.realpath(args.floor)

here = os.path.dirname(os.path.realpath(__file__))
work = tempfile.mkdtemp(prefix="mw_restart_vs_git_")
env = dict(os.environ, HOME=work + "/home", XDG_RUNTIME_DIR=work + "/run", GIT_CONFIG_NOSYSTEM="1",
           GIT_AUTHOR_NAME="b", GIT_AUTHOR_EMAIL="b@example.invalid",
           GIT_COMMITTER_NAME="b", GIT_COMMITTER_EMAIL="b@example.invalid")
os.makedirs(env["HOME"]), os.makedirs(env["XDG_RUNTIME_DIR"])
os.chdir(work)  # a resident writes a note for agents into its working folder
running = []  # (mw, port, conf, process) of residents this script started


def load():
    return open("/proc/loadavg").read().split()[0]


def free_port():
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port != 9999:
            return str(port)


def mw_run(mw, port, conf, line, timeout=600):
    return subprocess.run([mw, "--port", port, "--conf", conf, line], env=env, capture_output=True, text=True,
                          timeout=timeout).stdout


def stop(mw, port, conf):
    subprocess.run([mw, "--port", port, "--conf", conf, "shutdown"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def first_answer(port, method, path, body, deadline):
    """Seconds (perf_counter) when the request first got an answer, and that answer's body."""
    while time.perf_counter() < deadline:
        try:
            c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
            c.request(method, path, body=body)
            r = c.getresponse()
            text = r.read().decode("utf-8", "replace")
            c.close()
            return time.perf_counter(), r.status, text
        except (ConnectionRefusedError, ConnectionResetError, http.client.RemoteDisconnected):
            time.sleep(0.001)
    sys.exit("no answer on port %s" % port)


def restart(mw, port, conf, probe):
    """One restart: ms to /health, ms to the verb's answer, RSS (kB) then."""
    start = time.perf_counter()
    process = subprocess.Popen([mw, "--port", port, "--conf", conf, "boot"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    running.append((mw, port, conf, process))
    health = {}

    def poll_health():
        health["at"], health["status"], health["body"] = first_answer(port, "GET", "/health", None, start + 300)

    poller = threading.Thread(target=poll_health)
    poller.start()
    verb_at, status, text = first_answer(port, "POST", "/interp", "fsvctl:log <path>%s</path>" % probe, start + 300)
    poller.join()
    if status != 200 or probe.split("/")[-1] not in text:
        sys.exit("%s: the verb answered %d: %s" % (mw, status, text[:300]))
    rss = rss_kb(process.pid)
    # Settled: the resident's own trim (every 2 s) has given back what the
    # load freed (at least 3 s, then two readings a second apart within 1 %,
    # at most 15 s).
    settled = rss
    for second in range(15):
        time.sleep(1)
        now = rss_kb(process.pid)
        if second >= 2 and abs(now - settled) <= settled / 100:
            settled = now
            break
        settled = now
    stop_start = time.perf_counter()
    stop(mw, port, conf)
    process.wait(timeout=120)
    stopped = (time.perf_counter() - stop_start) * 1000
    running.remove((mw, port, conf, process))
    return (health["at"] - start) * 1000, (verb_at - start) * 1000, rss, "loading" in health["body"], settled, stopped


def end(*_):
    for mw, port, conf, process in running:
        stop(mw, port, conf)
        process.kill()
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1)


signal.signal(signal.SIGTERM, end)
signal.signal(signal.SIGINT, end)
try:
    corpus = work + "/corpus"
    made = subprocess.run([sys.executable, here + "/restart_corpus.py", corpus, "--files", str(args.files),
                           "--seed", str(args.seed)], capture_output=True, text=True, check=True).stdout.split()
    content_bytes = int(made[2])
    probe_rel = sorted(os.listdir(corpus))[0]
    while os.path.isdir(os.path.join(corpus, probe_rel)):
        probe_rel = os.path.join(probe_rel, sorted(os.listdir(os.path.join(corpus, probe_rel)))[0])
    print("%d files, %.1f MB of content; load average %s; %d cores; %d rounds" % (
        int(made[0]), content_bytes / 1e6, " ".join(open("/proc/loadavg").read().split()[:3]), os.cpu_count(),
        args.rounds), flush=True)

    sides = {}
    for name, mw in [("mw", args.mw)] + ([("base", args.base)] if args.base else []):
        mw = os.path.realpath(mw)
        tree, conf, port = "%s/tree_%s" % (work, name), "%s/conf_%s" % (work, name), free_port()
        shutil.copytree(corpus, tree)
        out = mw_run(mw, port, conf, "enroll %s watch=on" % tree)
        if not out.startswith("OK"):
            sys.exit("%s: enrol failed: %s" % (name, out[:300]))
        stop(mw, port, conf)
        sides[name] = (mw, port, conf, os.path.join(tree, probe_rel))
    repo = work + "/git"
    shutil.copytree(corpus, repo)
    for argv in (["init", "-q", "."], ["config", "gc.auto", "0"], ["config", "commit.gpgsign", "false"],
                 ["add", "-A"], ["commit", "-q", "-m", "base"], ["status"]):
        subprocess.run(["git", "-C", repo] + argv, env=env, stdout=subprocess.DEVNULL, check=True)
    shutil.rmtree(corpus)

    figures = {name: {"health": [], "verb": [], "rss": [], "settled": [], "stop": [], "loading": 0, "loads": []}
               for name in sides}
    gits = []
    floor_bin = args.floor or os.path.join(os.path.dirname(os.path.realpath(args.mw)), "bench", "bench_restart_floor")
    floors, floor_lines = [], []
    order = list(sides) + ["git"] + (["floor"] if os.access(floor_bin, os.X_OK) else [])
    for r in range(args.rounds):
        for who in order if r % 2 == 0 else order[::-1]:
            if who == "git":
                start = time.perf_counter()
                subprocess.run(["git", "-C", repo, "status"], env=env, stdout=subprocess.DEVNULL, check=True)
                gits.append((time.perf_counter() - start) * 1000)
                continue
            if who == "floor":
                start = time.perf_counter()
                line = subprocess.run([floor_bin, work + "/tree_mw"],
                                      env=env, capture_output=True, text=True, check=True).stdout.strip()
                floors.append((time.perf_counter() - start) * 1000)
                floor_lines.append("%s (load %s)" % (line, load()))
                continue
            health, verb, rss, loading, settled, stopped = restart(*sides[who])
            f = figures[who]
            f["settled"].append(settled)
            f["stop"].append(stopped)
            f["health"].append(health)
            f["verb"].append(verb)
            f["rss"].append(rss)
            f["loading"] += loading
            f["loads"].append(load())
    git = statistics.median(gits)
    print("git status: median %.0f ms" % git)
    if floors:
        floor = statistics.median(floors)
        print("floor (walk + read every file, same threads): median %.0f ms = %.2fx git status; %s the 1000 ms goal, "
              "%s 3x git status" % (floor, floor / git, "below" if floor <= 1000 else "ABOVE",
                                    "below" if floor <= 3 * git else "ABOVE"))
        print("   last run: %s" % floor_lines[-1])
    for name in sides:
        f = figures[name]
        verb, health, rss = statistics.median(f["verb"]), statistics.median(f["health"]), statistics.median(f["rss"])
        print("[%s] restart -> verb answered %.0f ms (%.2fx git status; goal <= 3x and <= 1000 ms), "
              "-> /health %.0f ms (said loading %d of %d times); RSS %.0f MB = %.2fx the content (goal <= 1.5x); "
              "loads %s" % (name, verb, verb / git, health, f["loading"], args.rounds, rss / 1024,
                            rss * 1024 / content_bytes, " ".join(f["loads"])))
        settled = statistics.median(f["settled"])
        print("[%s]   RSS settled %.0f MB = %.2fx the content; stop %.0f ms" % (
            name, settled / 1024, settled * 1024 / content_bytes, statistics.median(f["stop"])))
        print("[%s]   verb ms: %s" % (name, " ".join("%.0f" % v for v in f["verb"])))
        if floors:
            print("[%s]   restart -> verb = %.2fx the floor (%.0f ms above it)" % (name, verb / floor, verb - floor))
finally:
    for mw, port, conf, process in running:
        stop(mw, port, conf)
    shutil.rmtree(work, ignore_errors=True)
