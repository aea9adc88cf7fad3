#!/usr/bin/env python3
"""One agent save as one process, paired with git, on one machine.

For each tree size (files of ~1 KiB in folders of 100, and a.txt at the top):
`mw --port P --conf C 'fsvctl:checkin <path>…/a.txt</path><content>…'` as
one process, forwarded to a real resident that watches the tree, against
`git add a.txt` then `git commit -q` (two processes, started directly, no
shell; automatic gc off) in a git repository of the same tree. The two
alternate (order swapped every round); figures are medians over the rounds:
wall time from the start of the process to its end (git: both), and its
CPU time (user + system of the process, from wait4; the resident's share of
a save is not counted, git's work is all in its processes).
With --base OTHER_MW a second mw (for example the build before a change),
with a resident and a tree of its own, takes part in every round too.

Usage: bench/save_vs_git.py MW [--sizes 1000,10000] [--rounds 40] [--base OTHER_MW]
Prints one line per size and mw, with the load average beside it.
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

from lib.residents import Residents, free_port

parser = argparse.ArgumentParser()
parser.add_argument("mw")
parser.add_argument("--sizes", default="1000,10000")
parser.add_argument("--rounds", type=int, default=40)
parser.add_argument("--base")
args = parser.parse_args()

work = tempfile.mkdtemp(prefix="mw_save_vs_git_")
env = dict(os.environ, HOME=work + "/home", XDG_RUNTIME_DIR=work + "/run",
           GIT_AUTHOR_NAME="b", GIT_AUTHOR_EMAIL="b@example.invalid",
           GIT_COMMITTER_NAME="b", GIT_COMMITTER_EMAIL="b@example.invalid", GIT_CONFIG_NOSYSTEM="1")
os.makedirs(env["HOME"]), os.makedirs(env["XDG_RUNTIME_DIR"])
git = shutil.which("git")
devnull = os.open(os.devnull, os.O_RDWR)
residents = Residents(env, work)


def load():
    return open("/proc/loadavg").read().split()[0]


def write_tree(root, n):
    for i in range(n):
        folder = os.path.join(root, "d%04d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
            f.write("revision 0 of file %d\n%s\n" % (i, "0" * 900))
    with open(os.path.join(root, "a.txt"), "w") as f:
        f.write("revision 0 of a.txt\n")


def content(who, revision):
    return "revision %d of a.txt by %s\n%s\n" % (revision, who, "0" * 900)


def run(argv):
    """Wall ms, CPU ms and standard output of one process."""
    r, w = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, w, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    os.close(w)
    out = b""
    while chunk := os.read(r, 65536):
        out += chunk
    os.close(r)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - start) * 1000
    if status != 0:
        sys.exit("failed (%d): %s" % (status, " ".join(argv)[:200]))
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, out


try:
    sides = [("mw", os.path.realpath(args.mw))] + ([("base", os.path.realpath(args.base))] if args.base else [])
    print("load average %s; %d cores; %d rounds" % (" ".join(open("/proc/loadavg").read().split()[:3]),
                                                   os.cpu_count(), args.rounds), flush=True)
    for size in [int(s) for s in args.sizes.split(",")]:
        trees = {}
        for name, mw in sides:
            tree, conf, port = "%s/%s%d" % (work, name, size), "%s/conf_%s%d" % (work, name, size), free_port()
            write_tree(tree, size)
            out = subprocess.run([mw, "--port", port, "--conf", conf, "enroll %s watch=on" % tree], env=env,
                                 capture_output=True, text=True, timeout=600).stdout
            if not out.startswith("OK"):
                sys.exit("enrol failed: " + out[:300])
            residents.append((mw, port, conf))
            trees[name] = (mw, port, conf, tree)
        repo = "%s/git%d" % (work, size)
        write_tree(repo, size)
        for argv in (["init", "-q", "."], ["config", "gc.auto", "0"], ["config", "commit.gpgsign", "false"],
                     ["add", "-A"], ["commit", "-q", "-m", "base"], ["status"]):
            run([git, "-C", repo] + argv)
        time.sleep(2)  # the watchers' first passes settle
        walls = {k: [] for k in list(trees) + ["git"]}
        cpus = {k: [] for k in walls}
        order = list(walls)
        for r in range(args.rounds):
            for who in order if r % 2 == 0 else order[::-1]:
                if who == "git":
                    with open(repo + "/a.txt", "w") as f:
                        f.write(content("git", r))
                    w1, c1, _ = run([git, "-C", repo, "add", "a.txt"])
                    w2, c2, _ = run([git, "-C", repo, "commit", "-q", "-m", "save %d" % r])
                    wall, cpu = w1 + w2, c1 + c2
                else:
                    mw, port, conf, tree = trees[who]
                    line = "fsvctl:checkin <path>%s/a.txt</path><content><![CDATA[%s]]></content>" % (
                        tree, content(who, r))
                    wall, cpu, out = run([mw, "--port", port, "--conf", conf, line])
                    if not out.startswith(b"OK"):
                        sys.exit("%s save failed: %r" % (who, out[:200]))
                walls[who].append(wall)
                cpus[who].append(cpu)
        g_wall, g_cpu = statistics.median(walls["git"]), statistics.median(cpus["git"])
        for name, _ in sides:
            m_wall, m_cpu = statistics.median(walls[name]), statistics.median(cpus[name])
            print("[%d files] %s save, one process: wall %.2f ms (git add+commit %.2f ms): git/mw %.2fx; "
                  "CPU %.2f ms (git %.2f ms): %.2fx (load %s)" % (size, name, m_wall, g_wall, g_wall / m_wall,
                                                                    m_cpu, g_cpu, g_cpu / m_cpu, load()), flush=True)
        residents.stop_all()
finally:
    residents.stop_all()
    shutil.rmtree(work, ignore_errors=True)
