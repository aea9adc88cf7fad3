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
The CPU each spent is taken too: the resident's (user + system, all its
threads) when the verb answered, the floor's and git status's at their exit,
and the resident's again once its RSS settled: what a restart costs in all,
the work it leaves until after its first answer included.

Goals: restart to the verb's answer <= 3x git status and <= 1 s; RSS <= 1.5x
the tree's content bytes; CPU at the verb's answer <= 1.5x the floor's.

Corpora (--corpus): "synthetic" (bench/restart_corpus.py), or real text from
this machine (bench/real_text_tree.py) shaped "deep" (about 10,000 folders,
up to 14 levels) or "wide" (10 folders).

Two more kinds of restart:
  --first    each round enrols the tree afresh (own data root, not timed) and
             times the first restart after that enrolment;
  --changes  before each restart, while the resident is down, 1,000 files
             are edited (appends, same-size rewrites with the mtime put back,
             replace-by-rename with the mtime put back; different files each
             round) and 100 new files are made, in every tree alike; the
             restart is paired with `git add -A && git commit` of the same
             changes, and after the timed answer every change is checked to be
             found (the edited file's newest version is by "external" with the
             new size, the new file has its version), the run failing if any
             is not.

A tree made once may be given with --tree (its generator takes half an
hour on a busy machine): it is copied and named by --corpus as made.

Usage: bench/restart_vs_git.py MW [--base OTHER_MW] [--floor BENCH_RESTART_FLOOR] [--rounds 7] [--files 100000]
       [--corpus synthetic|deep|wide] [--tree MADE_TREE] [--first | --changes]
(the floor's program is looked for beside MW, in bench/, when not named)
"""
import argparse, http.client, os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

from lib.residents import free_port, run_line, shutdown

parser = argparse.ArgumentParser()
parser.add_argument("mw")
parser.add_argument("--base", help="a second mw (the build before a change), timed in the same rounds")
parser.add_argument("--rounds", type=int, default=7)
parser.add_argument("--files", type=int, default=100000)
parser.add_argument("--seed", type=int, default=6107)
parser.add_argument("--floor", help="bench_restart_floor (default: bench/bench_restart_floor beside MW)")
parser.add_argument("--corpus", choices=["synthetic", "deep", "wide"], default="synthetic")
parser.add_argument("--tree", help="a tree the corpus's generator made before, used in its place (copied)")
kind = parser.add_mutually_exclusive_group()
kind.add_argument("--first", action="store_true", help="the first restart after a fresh enrolment")
kind.add_argument("--changes", action="store_true", help="1,000 edits and 100 new files made while down")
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


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


EDITS, NEW_FILES = 1000, 100


def plan_changes(files, rounds, seed):
    """Per round: the edits (path, kind) and the new files (path, bytes), the same for every tree."""
    rng = __import__("random").Random(seed)
    chosen = rng.sample(files, min(len(files), EDITS * rounds))
    folders = sorted({os.path.dirname(f) for f in files})
    plans = []
    for r in range(rounds):
        edits = [(path, i % 3) for i, path in enumerate(chosen[r * EDITS:(r + 1) * EDITS])]
        new = [(os.path.join(rng.choice(folders), "new_%d_%d.txt" % (r, i)),
                ("made while down, round %d file %d\n" % (r, i)).encode() * rng.randint(1, 40))
               for i in range(NEW_FILES)]
        plans.append((edits, new))
    return plans


def apply_changes(tree, plan):
    """Applies one round's changes to the tree; returns path -> the size it now has."""
    edits, new = plan
    sizes = {}
    for path, how in edits:
        full = os.path.join(tree, path)
        before = os.stat(full)
        data = open(full, "rb").read()
        if how == 0:  # an append
            data += b"appended while down\n"
            with open(full, "ab") as f:
                f.write(b"appended while down\n")
        else:  # the same size, other bytes, the mtime put back
            middle = len(data) // 2
            data = data[:middle] + (b"#" if data[middle:middle + 1] != b"#" else b"%") + data[middle + 1:]
            if how == 1:  # rewritten in place
                with open(full, "r+b") as f:
                    f.write(data)
            else:  # replaced by a rename
                with open(full + ".swap", "wb") as f:
                    f.write(data)
                os.rename(full + ".swap", full)
            os.utime(full, ns=(before.st_atime_ns, before.st_mtime_ns))
        sizes[path] = (len(data), True)
    for path, data in new:
        with open(os.path.join(tree, path), "wb") as f:
            f.write(data)
        sizes[path] = (len(data), False)
    return sizes


def check_found(port, tree, sizes):
    """Every change of the round is in the store: the number of changes not found, and the first such answer."""
    c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
    missed, example = 0, ""
    for path, (size, edited) in sizes.items():
        c.request("POST", "/interp", body="fsvctl:log <path>%s</path>" % os.path.join(tree, path))
        text = c.getresponse().read().decode("utf-8", "replace")
        lines = [l for l in text.splitlines() if l.strip().startswith("v")]
        newest = lines[-1].split() if lines else []
        ok = len(newest) >= 2 and newest[-1] == "%db" % size and (
            (edited and newest[1] == "external" and len(lines) >= 2) or (not edited and len(lines) == 1))
        if not ok:
            missed += 1
            example = example or text[:300]
    c.close()
    return missed, example


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    """User + system CPU of the process (all its threads, those ended too) so far, in ms."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICKS


def run_timed(argv):
    """Runs the program to its end: its standard output, and the CPU it spent (user + system, ms)."""
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv), process.returncode, out[:300]))
    return out.strip(), (usage.ru_utime + usage.ru_stime) * 1000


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


def restart(mw, port, conf, probe, check=None):
    """One restart: ms to /health, ms to the verb's answer, RSS (kB) then.
    `check`, when given, runs once the verb answered (untimed), with the port."""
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
    cpu = cpu_ms(process.pid)
    rss = rss_kb(process.pid)
    if check:
        check(port)
    # Settled: the resident's own trim (every 2 s) has given back what the
    # load freed (at least 3 s, then two readings a second apart within 1 %,
    # at most 15 s).
    settled = rss
    for second in range(0 if check else 15):
        time.sleep(1)
        now = rss_kb(process.pid)
        if second >= 2 and abs(now - settled) <= settled / 100:
            settled = now
            break
        settled = now
    settled_cpu = cpu_ms(process.pid)
    stop_start = time.perf_counter()
    shutdown(mw, port, conf, env)
    process.wait(timeout=120)
    stopped = (time.perf_counter() - stop_start) * 1000
    running.remove((mw, port, conf, process))
    return ((health["at"] - start) * 1000, (verb_at - start) * 1000, rss, "loading" in health["body"], settled, stopped,
            cpu, settled_cpu)


def end(*_):
    for mw, port, conf, process in running:
        shutdown(mw, port, conf, env)
        process.kill()
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1)


signal.signal(signal.SIGTERM, end)
signal.signal(signal.SIGINT, end)
try:
    corpus = work + "/corpus"
    if args.tree:
        # A tree made before: copied, never changed.
        shutil.copytree(args.tree, corpus, symlinks=True)
        sizes = [os.lstat(os.path.join(d, n)).st_size for d, _, names in os.walk(corpus) for n in names]
        made = [str(len(sizes)), "files,", str(sum(sizes))]
    else:
        generator = [here + "/restart_corpus.py"] if args.corpus == "synthetic" else [
            here + "/real_text_tree.py", "--shape", args.corpus]
        made = subprocess.run([sys.executable] + generator + [corpus, "--files", str(args.files)] +
                              (["--seed", str(args.seed)] if args.corpus == "synthetic" else []),
                              capture_output=True, text=True, check=True).stdout.split()
    content_bytes = int(made[2])
    probe_rel = sorted(os.listdir(corpus))[0]
    while os.path.isdir(os.path.join(corpus, probe_rel)):
        probe_rel = os.path.join(probe_rel, sorted(os.listdir(os.path.join(corpus, probe_rel)))[0])
    print("%s corpus%s: %d files, %.1f MB of content; load average %s; %d cores (%s); %d rounds" % (
        args.corpus, " (first restart after enrolment)" if args.first else
        " (restart after %d edits and %d new files made while down)" % (EDITS, NEW_FILES) if args.changes else "",
        int(made[0]), content_bytes / 1e6, " ".join(open("/proc/loadavg").read().split()[:3]), os.cpu_count(),
        cpu_model(), args.rounds), flush=True)
    plans = []

    sides, trees, found = {}, {}, {}
    for name, mw in [("mw", args.mw)] + ([("base", args.base)] if args.base else []):
        mw = os.path.realpath(mw)
        tree, conf, port = "%s/tree_%s" % (work, name), "%s/conf_%s" % (work, name), free_port()
        shutil.copytree(corpus, tree)
        out = run_line(mw, port, conf, "enroll %s watch=on" % tree, env, 600)
        if not out.startswith("OK"):
            sys.exit("%s: enrol failed: %s" % (name, out[:300]))
        shutdown(mw, port, conf, env)
        sides[name] = (mw, port, conf, os.path.join(tree, probe_rel))
        trees[name], found[name] = tree, 0
        if args.changes and not plans:
            # Only files the store keeps are edited (its policy refuses some
            # names, *.log among them): those with a copy in its mirror.
            mirror = next(os.path.join(dirpath, d) for dirpath, dirs, _ in os.walk(conf + "/.versioncontrol")
                          for d in dirs if os.path.isdir(os.path.join(dirpath, d, probe_rel.split("/")[0])))
            kept = []
            for folder, dirs, names in os.walk(mirror):
                dirs[:] = [d for d in dirs if not d.startswith(".")]
                kept += [os.path.relpath(os.path.join(folder, n), mirror) for n in names if not n.startswith(".")]
            plans = plan_changes(sorted(kept), args.rounds, args.seed)
    repo = work + "/git"
    shutil.copytree(corpus, repo)
    for argv in (["init", "-q", "."], ["config", "gc.auto", "0"], ["config", "commit.gpgsign", "false"],
                 ["add", "-A"], ["commit", "-q", "-m", "base"], ["status"]):
        subprocess.run(["git", "-C", repo] + argv, env=env, stdout=subprocess.DEVNULL, check=True)
    shutil.rmtree(corpus)

    figures = {name: {"health": [], "verb": [], "rss": [], "settled": [], "stop": [], "loading": 0, "loads": [],
                      "cpu": [], "settled_cpu": []} for name in sides}
    gits, git_cpus = [], []
    floor_bin = args.floor or os.path.join(os.path.dirname(os.path.realpath(args.mw)), "bench", "bench_restart_floor")
    floors, floor_lines, floor_cpus = [], [], []
    order = list(sides) + ["git"] + (["floor"] if os.access(floor_bin, os.X_OK) else [])
    commits = []
    for r in range(args.rounds):
        for who in order if r % 2 == 0 else order[::-1]:
            if who == "git":
                if args.changes:
                    apply_changes(repo, plans[r])
                    start = time.perf_counter()
                    subprocess.run("git add -A && git commit -q -m round", shell=True, cwd=repo, env=env,
                                   stdout=subprocess.DEVNULL, check=True)
                    commits.append((time.perf_counter() - start) * 1000)
                start = time.perf_counter()
                _, cpu = run_timed(["git", "-C", repo, "status"])
                gits.append((time.perf_counter() - start) * 1000)
                git_cpus.append(cpu)
                continue
            if who == "floor":
                start = time.perf_counter()
                line, cpu = run_timed([floor_bin, work + "/tree_mw"])
                floors.append((time.perf_counter() - start) * 1000)
                floor_cpus.append(cpu)
                floor_lines.append("%s (load %s)" % (line, load()))
                continue
            check = None
            if args.first:
                mw, port, conf, _ = sides[who]
                shutil.rmtree(conf)
                if not run_line(mw, port, conf, "enroll %s watch=on" % trees[who], env, 600).startswith("OK"):
                    sys.exit("%s: enrol failed" % who)
                shutdown(mw, port, conf, env)
            if args.changes:
                sizes = apply_changes(trees[who], plans[r])

                def check(port, who=who, sizes=sizes):
                    missed, example = check_found(port, trees[who], sizes)
                    if missed:
                        sys.exit("[%s] round %d: %d of %d changes made while down not found, e.g.: %s" % (
                            who, r, missed, len(sizes), example))
                    found[who] += len(sizes)
            health, verb, rss, loading, settled, stopped, cpu, settled_cpu = restart(*sides[who], check=check)
            f = figures[who]
            f["cpu"].append(cpu)
            f["settled_cpu"].append(settled_cpu)
            f["settled"].append(settled)
            f["stop"].append(stopped)
            f["health"].append(health)
            f["verb"].append(verb)
            f["rss"].append(rss)
            f["loading"] += loading
            f["loads"].append(load())
    git = statistics.median(gits)
    print("load average at the end %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("git status: median %.0f ms; rounds %s; CPU median %.0f ms" % (
        git, " ".join("%.0f" % g for g in gits), statistics.median(git_cpus)))
    if commits:
        commit = statistics.median(commits)
        print("git add -A && git commit of the same changes: median %.0f ms; rounds %s" % (
            commit, " ".join("%.0f" % c for c in commits)))
    if floors:
        floor = statistics.median(floors)
        print("floor (walk + read every file, same threads): median %.0f ms = %.2fx git status; %s the 1000 ms goal, "
              "%s 3x git status" % (floor, floor / git, "below" if floor <= 1000 else "ABOVE",
                                    "below" if floor <= 3 * git else "ABOVE"))
        floor_cpu = statistics.median(floor_cpus)
        print("   floor CPU (user + system): median %.0f ms; rounds %s" % (
            floor_cpu, " ".join("%.0f" % c for c in floor_cpus)))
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
        if commits:
            print("[%s]   restart after the changes = %.2fx git add -A && git commit (goal <= 2x); "
                  "every change found (%d checked)" % (name, verb / commit, found[name]))
        if floors:
            print("[%s]   restart -> verb = %.2fx the floor (%.0f ms above it)" % (name, verb / floor, verb - floor))
            cpu = statistics.median(f["cpu"])
            print("[%s]   CPU at the verb's answer (user + system): median %.0f ms = %.2fx the floor's CPU "
                  "(goal <= 1.5x); rounds %s" % (name, cpu, cpu / floor_cpu, " ".join("%.0f" % c for c in f["cpu"])))
            if not args.changes:
                total = statistics.median(f["settled_cpu"])
                print("[%s]   CPU once settled (the restart's whole cost, what runs after the answer too): median %.0f ms "
                      "= %.2fx the floor's CPU; rounds %s" % (name, total, total / floor_cpu,
                                                              " ".join("%.0f" % c for c in f["settled_cpu"])))
finally:
    for mw, port, conf, process in running:
        shutdown(mw, port, conf, env)
    shutil.rmtree(work, ignore_errors=True)
