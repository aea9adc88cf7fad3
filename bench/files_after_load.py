#!/usr/bin/env python3
"""How soon the Version control page's Files list comes after a restart's load ends.

A tree of real text (bench/real_text_tree.py, deep shape, 150,000 files by
default) is copied once per mw under test and enrolled by a resident of a
data root of its own, which is then stopped. In alternating rounds (the
order turned round every round) each mw is started again (`mw --port P
--conf C boot`) and asked what the page asks of it while it loads:
  - GET /vc/changes?limit=25 once, as soon as the port accepts (it waits for
    the load; the page keeps one such ask in flight);
  - GET /vc/files?dir=<tree>&offset=0&limit=200, again 250 ms after each
    answer that says the stores are still loading, as the page asks it;
  - GET /health every 5 ms, whose first answer without "loading" marks the
    load's end.
Timed from the load's end: the first Files answer with the list ("files
after end"; the goal is within 1 s), how long that ask itself took ("its
ask"), and the changes answer. Then, once loaded, three more
/vc/changes?limit=25 asks are timed one after another ("changes ask"), and
the resident is stopped. Medians of the rounds, the load average beside
them.

--busy N runs N spinning processes beside the rounds (a machine whose cores
are shared); they are ended by their pids at the end.

Usage: bench/files_after_load.py MW [--base OTHER_MW] [--rounds 5] [--files 150000] [--tree MADE_TREE] [--busy 0]
"""
import argparse, http.client, json, os, re, shutil, signal, statistics, subprocess, sys, tempfile, threading, time
import urllib.parse

from lib.residents import free_port, run_line, shutdown

parser = argparse.ArgumentParser()
parser.add_argument("mw")
parser.add_argument("--base", help="a second mw (the build before a change), timed in the same rounds")
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--files", type=int, default=150000)
parser.add_argument("--seed", type=int, default=7401)
parser.add_argument("--tree", help="a tree bench/real_text_tree.py made before, used in its place (copied)")
parser.add_argument("--busy", type=int, default=0, help="spinning processes beside the rounds")
args = parser.parse_args()
args.mw = os.path.realpath(args.mw)
args.base = args.base and os.path.realpath(args.base)
args.tree = args.tree and os.path.realpath(args.tree)

here = os.path.dirname(os.path.realpath(__file__))
work = tempfile.mkdtemp(prefix="mw_files_after_load_")
env = dict(os.environ, HOME=work + "/home", XDG_RUNTIME_DIR=work + "/run")
os.makedirs(env["HOME"]), os.makedirs(env["XDG_RUNTIME_DIR"])
os.chdir(work)  # a resident writes a note for agents into its working folder
running = []    # (mw, port, conf, process) of residents this script started
spinners = []   # the --busy processes


def loadavg():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def get(port, path, deadline, key=""):
    """(perf_counter at the answer's end, seconds the ask took, status, body), asking again while refused.
    `key`: the page key, which the panel's own routes ask for."""
    while time.perf_counter() < deadline:
        asked = time.perf_counter()
        try:
            c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=300)
            c.request("GET", path, headers={"x-mrw-page-key": key} if key else {})
            r = c.getresponse()
            body = r.read().decode("utf-8", "replace")
            c.close()
            now = time.perf_counter()
            return now, now - asked, r.status, body
        except (ConnectionRefusedError, ConnectionResetError, http.client.RemoteDisconnected):
            time.sleep(0.002)
    sys.exit("no answer on port %s to %s" % (port, path))


def restart(mw, port, conf, tree):
    """One restart: ms from the load's end to the Files list, that ask's ms, ms to the changes answer;
    then the ms of three /vc/changes asks once loaded, and ms from the start to the load's end."""
    start = time.perf_counter()
    deadline = start + 600
    process = subprocess.Popen([mw, "--port", port, "--conf", conf, "boot"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    running.append((mw, port, conf, process))
    seen = {}

    def health():
        while True:
            at, _, status, body = get(port, "/health", deadline)
            if status == 200 and "loading" not in body:
                seen["end"] = at
                return
            time.sleep(0.005)

    def changes():
        # The key of this start, from the page it serves (as the page has it).
        page = get(port, "/", deadline)[3]
        seen["key"] = re.search(r'name="mw-page-key" content="([0-9a-f]+)"', page).group(1)
        seen["changes"], _, status, body = get(port, "/vc/changes?limit=25", deadline, seen["key"])
        if status != 200 or '"changes":[' not in body:
            seen["failed"] = "changes %d: %s" % (status, body[:300])

    def files():
        path = "/vc/files?" + urllib.parse.urlencode({"dir": tree, "offset": 0, "limit": 200})
        while True:
            at, took, status, body = get(port, path, deadline)
            answer = json.loads(body) if status == 200 else {}
            if answer.get("loading") is False and answer.get("files"):
                seen["files"], seen["ask"] = at, took
                return
            time.sleep(0.25)

    threads = [threading.Thread(target=t) for t in (health, changes, files)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if "failed" in seen:
        sys.exit("%s: %s" % (mw, seen["failed"]))
    steady = []
    for _ in range(3):
        _, took, status, _ = get(port, "/vc/changes?limit=25", deadline, seen["key"])
        steady.append(took * 1000)
    shutdown(mw, port, conf, env)
    process.wait(timeout=120)
    running.remove((mw, port, conf, process))
    end = seen["end"]
    return ((seen["files"] - end) * 1000, seen["ask"] * 1000, (seen["changes"] - end) * 1000,
            statistics.median(steady), (end - start) * 1000)


def end(*_):
    for mw, port, conf, process in running:
        shutdown(mw, port, conf, env)
        process.kill()
    for spinner in spinners:
        spinner.kill()
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1)


signal.signal(signal.SIGTERM, end)
signal.signal(signal.SIGINT, end)
try:
    corpus = work + "/corpus"
    if args.tree:
        shutil.copytree(args.tree, corpus, symlinks=True)
    else:
        subprocess.run([sys.executable, here + "/real_text_tree.py", corpus, "--files", str(args.files), "--shape",
                        "deep", "--seed", str(args.seed)], check=True, stdout=subprocess.DEVNULL)
    count = sum(len(names) for _, _, names in os.walk(corpus))
    sides = {}
    for name, mw in [("mw", args.mw)] + ([("base", args.base)] if args.base else []):
        mw = os.path.realpath(mw)
        tree, conf, port = "%s/tree_%s" % (work, name), "%s/conf_%s" % (work, name), free_port()
        shutil.copytree(corpus, tree)
        out = run_line(mw, port, conf, "enroll %s watch=on max=0" % tree, env, 1800)
        shutdown(mw, port, conf, env)  # the resident the line started
        if not out.startswith("OK"):
            sys.exit("%s: enrol failed: %s" % (name, out[:300]))
        sides[name] = (mw, port, conf, tree)
    shutil.rmtree(corpus)
    for _ in range(args.busy):
        spinners.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
    print("%d real text files (deep tree); %d spinning processes beside; load average %s; %d cores; %d rounds"
          % (count, args.busy, loadavg(), os.cpu_count(), args.rounds), flush=True)

    figures = {name: [] for name in sides}
    loads = []
    for r in range(args.rounds):
        for name in (list(sides) if r % 2 == 0 else list(reversed(sides))):
            figures[name].append(restart(*sides[name]))
        loads.append(loadavg().split()[0])
    print("median of %d rounds (order alternated); load average per round %s" % (args.rounds, " ".join(loads)))
    print("goal: files after end within 1 s")
    rows = ["files after end", "its ask", "changes after end", "changes ask", "load end"]
    for name, runs in figures.items():
        parts = []
        for i, row in enumerate(rows):
            values = [run[i] for run in runs]
            parts.append("%s %.0f ms [%s]" % (row, statistics.median(values), " ".join("%.0f" % v for v in values)))
        print("%s (%s): %s" % (name, sides[name][0], "; ".join(parts)))
finally:
    for spinner in spinners:
        spinner.kill()
        spinner.wait()
    for mw, port, conf, process in list(running):
        shutdown(mw, port, conf, env)
        process.kill()
    shutil.rmtree(work, ignore_errors=True)
