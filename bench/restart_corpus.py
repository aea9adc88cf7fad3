#!/usr/bin/env python3
"""A source-like tree of small files, the same for a seed on every machine.

Files of ~1 KiB (a skewed size: most of 300 B to 2 KiB, a few up to 8 KiB)
in nested folders as a real project lays them out: a few top folders, each
branching two to five levels deep with uneven fan-out, a dozen to a few
dozen files a folder, names with the usual extensions. The bytes are lines
of words drawn from a fixed vocabulary, so nothing compresses to nothing.

Usage: bench/restart_corpus.py ROOT [--files 100000] [--seed 6107]
Prints the number of files and their bytes.
"""
import argparse
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("--files", type=int, default=100000)
parser.add_argument("--seed", type=int, default=6107)
args = parser.parse_args()

rng = random.Random(args.seed)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 11))) for _ in range(4000)]
extensions = [".c", ".h", ".cpp", ".py", ".js", ".ts", ".md", ".json", ".txt", ".go", ".rs", ".yaml"]


def file_size():
    # Log-normal around 1 KiB, cut to 60 B .. 8 KiB.
    return max(60, min(8192, int(rng.lognormvariate(6.92, 0.55))))


def content(size):
    lines = []
    length = 0
    while length < size:
        indent = "  " * rng.randint(0, 3)
        line = indent + " ".join(rng.choice(words) for _ in range(rng.randint(1, 10))) + "\n"
        lines.append(line)
        length += len(line)
    return "".join(lines)[:size]


def folders(count):
    """Relative folder paths of a tree with uneven depth and fan-out."""
    out = []
    queue = [("pkg%02d" % i, 1) for i in range(rng.randint(6, 12))]
    while queue and len(out) < count:
        path, depth = queue.pop(rng.randrange(len(queue)))
        out.append(path)
        if depth < 6:
            for j in range(rng.randint(0 if depth > 2 else 1, 5)):
                queue.append(("%s/%s%d" % (path, rng.choice(words)[:8], j), depth + 1))
    return out


written = 0
total = 0
places = folders(max(1, args.files // 28))
for number in range(args.files):
    folder = places[number % len(places)] if number < len(places) else rng.choice(places)
    directory = os.path.join(args.root, folder)
    os.makedirs(directory, exist_ok=True)
    name = "%s_%d%s" % (rng.choice(words), number, rng.choice(extensions))
    data = content(file_size())
    with open(os.path.join(directory, name), "w") as f:
        f.write(data)
    written += 1
    total += len(data)
print("%d files, %d bytes" % (written, total))
