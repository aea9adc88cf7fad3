#!/usr/bin/env python3
"""Writes a tree of small text files for the grep benchmarks.

  make_tree.py DIR COUNT      COUNT files of 3-14 lines of code-like text,
                              100 files a folder, fixed seed (same tree
                              every time)
  make_tree.py DIR mixed N    the first N regular files (sorted by path) of
                              /usr/include, /usr/share/doc, /usr/lib/python3*
                              and /usr/share/perl*, copied with their folders
  make_tree.py DIR copies N   N copies of the regular files of /usr/include
                              (DIR/c00, DIR/c01, ...): real headers at the
                              size of a large source tree (about 1.1 GB for 10)
"""
import os
import random
import shutil
import sys


def small_tree(root, count):
    rng = random.Random(4049)
    syllables = ["ka", "lo", "mi", "ne", "ru", "ta", "vo", "si", "de", "an", "or", "el", "un", "ix", "pa", "qu"]
    words = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))) for _ in range(3000)})
    upper = [w.upper() + "_" + rng.choice(words).upper() for w in words[:400]]
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i // 10000), "s%03d" % (i // 100 % 100))
        if i % 100 == 0:
            os.makedirs(folder, exist_ok=True)
        lines = []
        for _ in range(rng.randint(3, 14)):
            kind = rng.random()
            if kind < 0.15:
                lines.append("#define %s %d" % (rng.choice(upper), rng.randint(0, 999)))
            elif kind < 0.55:
                lines.append("  %s(%s, %s);" % (rng.choice(words), rng.choice(words), rng.choice(words)))
            elif kind < 0.65:
                lines.append("  // %s %s %s Token %s" % tuple(rng.choice(words) for _ in range(4)))
            else:
                lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(2, 9))))
        with open(os.path.join(folder, "f%06d.c" % i), "w") as out:
            out.write("\n".join(lines) + "\n")


def regular_files(source):
    """The regular files below source (links left out), in sorted order."""
    files = []
    for folder, dirs, names in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(names):
            path = os.path.join(folder, name)
            if not name.startswith(".") and os.path.isfile(path) and not os.path.islink(path):
                files.append(path)
    return files


def copies_tree(root, copies):
    files = regular_files("/usr/include")
    for i in range(copies):
        for path in files:
            target = os.path.join(root, "c%02d" % i, os.path.relpath(path, "/usr/include"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)


def mixed_tree(root, count):
    sources = ["/usr/include", "/usr/share/doc"]
    sources += sorted(os.path.join("/usr/lib", d) for d in os.listdir("/usr/lib") if d.startswith("python3"))
    sources += sorted(os.path.join("/usr/share", d) for d in os.listdir("/usr/share") if d.startswith("perl"))
    files = []
    for source in sources:
        files += regular_files(source)
    for path in files[:count]:
        target = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(path, target)


if __name__ == "__main__":
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    if sys.argv[2] == "mixed":
        mixed_tree(root, int(sys.argv[3]))
    elif sys.argv[2] == "copies":
        copies_tree(root, int(sys.argv[3]))
    else:
        small_tree(root, int(sys.argv[2]))
