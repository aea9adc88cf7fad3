#!/usr/bin/env python3
"""Agents saving at once into one store against one agent saving in a loop.

A real resident watches one enrolled tree. Each save is one process,
`mw --port P --conf C 'fsvctl:checkin <path>…</path><content>…'`, as an
agent makes it. Two ways to make SAVES saves, alternated every round:
  loop   one agent makes them one after another, each into its own file;
  N      N agents (--writers) start together, each saving SAVES/N times
         into a file of its own, one after another.
The figure is the wall time per save (all the saves' wall time over their
number), so "N at once" costs no more per save than the loop when the
resident lets saves that arrive together share their durable syncs.
Every save must answer OK; each one's content is checked on disk after
the round.

Corpora (deterministic, --seed): "real" takes the tree and the saved
contents from header files already on the machine (/usr/include, files of
256 B to 16 KiB, sorted then shuffled by the seed; nothing is copied into
the repository); "synthetic" is the ~1 KiB made-up files of
bench/save_vs_git.py.

With --base OTHER_MW a second mw (the build before a change), with a
resident and a tree of its own, takes part in every round too, in the
alternated order.

Usage: bench/concurrent_saves.py MW [--base OTHER_MW] [--writers 8]
       [--saves 64] [--rounds 5] [--corpus real|synthetic] [--files 2000]
Goal: per save, N at once <= the loop (ratio loop/N >= 1).
"""
import argparse, os, random, shutil, statistics, subprocess, sys, tempfile, threading, time

from lib.residents import Residents, free_port

parser = argparse.ArgumentParser()
parser.add_argument("mw")
parser.add_argument("--base")
parser.add_argument("--writers", type=int, default=8)
parser.add_argument("--saves", type=int, default=64)
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--corpus", choices=("real", "synthetic"), default="real")
parser.add_argument("--files", type=int, default=2000)
parser.add_argument("--seed", type=int, default=74)
args = parser.parse_args()
if args.saves % args.writers != 0:
    sys.exit("--saves must be a multiple of --writers")

work = tempfile.mkdtemp(prefix="mw_concurrent_saves_")
env = dict(os.environ, HOME=work + "/home", XDG_RUNTIME_DIR=work + "/run")
os.makedirs(env["HOME"]), os.makedirs(env["XDG_RUNTIME_DIR"])
devnull = os.open(os.devnull, os.O_RDWR)
residents = Residents(env, work)


def loadavg():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def real_texts(count):
    """`count` header files of the machine as text, chosen by the seed."""
    found = []
    for folder, dirs, files in os.walk("/usr/include"):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            try:
                if not os.path.islink(path) and 256 <= os.path.getsize(path) <= 16384:
                    found.append(path)
            except OSError:
                pass
    random.Random(args.seed).shuffle(found)
    texts = []
    for path in found:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError):
            continue
        if "]]>" not in text:
            texts.append(text)
        if len(texts) == count:
            return texts
    sys.exit("too few real-text files under /usr/include")


def synthetic_texts(count):
    return ["revision 0 of file %d\n%s\n" % (i, "0" * 900) for i in range(count)]


def writer_file(w):
    return "agents/w%02d/notes.txt" % w


def write_tree(root, texts):
    """A tree of nested folders (depth 3, ~50 files a folder), and one file per writer."""
    for i, text in enumerate(texts):
        folder = os.path.join(root, "a%02d" % (i // 500), "b%02d" % (i // 50 % 10))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.h" % i), "w") as f:
            f.write(text)
    for w in range(max(args.writers, 1)):
        path = os.path.join(root, writer_file(w))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("first\n")


def save(side, path, text):
    mw, port, conf, tree = side
    line = "fsvctl:checkin <path>%s/%s</path><content><![CDATA[%s]]></content>" % (tree, path, text)
    r, w = os.pipe()
    pid = os.posix_spawn(mw, [mw, "--port", port, "--conf", conf, line], env, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, w, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    os.close(w)
    out = b""
    while chunk := os.read(r, 65536):
        out += chunk
    os.close(r)
    _, status = os.waitpid(pid, 0)
    if status != 0 or not out.startswith(b"OK"):
        raise RuntimeError("save failed (%d): %r" % (status, out[:200]))


def one_way(side, writers, texts, round_no):
    """Wall ms per save of args.saves saves by `writers` agents at once."""
    per = args.saves // writers
    last = {}
    failures = []

    def agent(w):
        try:
            for k in range(per):
                # The loop saves into every writer's file in turn, as N agents do.
                target = writer_file(w if writers > 1 else k % args.writers)
                text = "round %d save %d of %s\n%s" % (round_no, k, target, texts[(w * per + k) % len(texts)])
                save(side, target, text)
                last[target] = text
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(str(e))

    threads = [threading.Thread(target=agent, args=(w,)) for w in range(writers)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = (time.perf_counter() - start) * 1000
    if failures:
        sys.exit(failures[0])
    for target, text in last.items():
        with open(os.path.join(side[3], target)) as f:
            if f.read() != text:
                sys.exit("%s holds other bytes than its last save" % target)
    return wall / args.saves


try:
    print("load average %s at start; %d cores; CPU %s; corpus %s (seed %d, %d files); %d saves, %d writers, "
          "%d rounds" % (loadavg(), os.cpu_count(), cpu_model(), args.corpus, args.seed, args.files, args.saves,
                         args.writers, args.rounds), flush=True)
    texts = real_texts(args.files + args.saves) if args.corpus == "real" else synthetic_texts(args.files + args.saves)
    tree_texts, save_texts = texts[:args.files], texts[args.files:]
    sides = {"mw": os.path.realpath(args.mw)}
    if args.base:
        sides["base"] = os.path.realpath(args.base)
    opened = {}
    for name, mw in sides.items():
        tree, conf, port = "%s/%s" % (work, name), "%s/conf_%s" % (work, name), free_port()
        write_tree(tree, tree_texts)
        out = subprocess.run([mw, "--port", port, "--conf", conf, "enroll %s watch=on" % tree], env=env,
                             capture_output=True, text=True, timeout=600).stdout
        if not out.startswith("OK"):
            sys.exit("enrol failed: " + out[:300])
        residents.append((mw, port, conf))
        opened[name] = (mw, port, conf, tree)
    time.sleep(2)  # the watchers' first passes settle
    runs = [(name, writers) for name in sides for writers in (1, args.writers)]
    figures = {run: [] for run in runs}
    for r in range(args.rounds):
        for name, writers in runs if r % 2 == 0 else runs[::-1]:
            figures[(name, writers)].append(one_way(opened[name], writers, save_texts, r))
    for name in sides:
        loop, many = figures[(name, 1)], figures[(name, args.writers)]
        print("%s: per save, one loop %.2f ms (rounds %s); %d at once %.2f ms (rounds %s); loop/at-once %.2fx "
              "(goal >= 1.00x)" % (name, statistics.median(loop), " ".join("%.2f" % x for x in loop), args.writers,
                                   statistics.median(many), " ".join("%.2f" % x for x in many),
                                   statistics.median(loop) / statistics.median(many)), flush=True)
    if args.base:
        for writers in (1, args.writers):
            print("%s: base/mw %.2fx" % ("one loop" if writers == 1 else "%d at once" % writers,
                                         statistics.median(figures[("base", writers)]) /
                                         statistics.median(figures[("mw", writers)])), flush=True)
    print("load average %s at end" % loadavg(), flush=True)
finally:
    residents.stop_all()
    shutil.rmtree(work, ignore_errors=True)
