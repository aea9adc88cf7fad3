#!/usr/bin/env python3
"""A tree of real text taken from this machine, the same for a seed on a machine.

The files' bytes come from text a Debian machine already holds: its
documentation (/usr/share/doc), headers (/usr/include), manual pages
(/usr/share/man, decompressed), Python and Perl sources. Files that hold a
NUL byte in their first KiB (binaries) are left out. Each file of the tree
is a piece of one source file, whole lines from a line drawn at random, of a
skewed size (most of 300 B to 4 KiB, a few up to 64 KiB, about 2.1 KB on
average) so that 100,000 files hold about 214 MB, under the source's own
name.

Shapes:
  deep  about 10,000 folders nested up to 14 levels (uneven fan-out), ten
        files a folder on average;
  wide  10 folders, the files spread evenly among them.

The sources are listed in byte order and drawn by a seeded generator: one
seed on one machine makes the same tree every time.

Usage: bench/real_text_tree.py ROOT [--files 100000] [--shape deep|wide] [--seed 7401]
Prints the number of files and their bytes, then the number of folders.
"""
import argparse
import gzip
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("--files", type=int, default=100000)
parser.add_argument("--shape", choices=["deep", "wide"], default="deep")
parser.add_argument("--seed", type=int, default=7401)
args = parser.parse_args()

SOURCES = ["/usr/share/doc", "/usr/include", "/usr/share/man", "/usr/share/perl", "/usr/share/perl5",
           "/usr/lib/x86_64-linux-gnu/perl", "/usr/lib/x86_64-linux-gnu/perl-base"]
SOURCES += sorted("/usr/lib/" + d for d in os.listdir("/usr/lib") if d.startswith("python3"))
TEXT_SUFFIXES = (".h", ".hpp", ".py", ".pm", ".pl", ".pod", ".txt", ".md", ".rst", ".html", ".c", ".cc", ".gz",
                 ".1", ".3", ".5", ".7", ".8", ".tcl", ".sh", ".el", ".json", ".cfg", ".def", ".inc")


def source_files():
    found = []
    for top in SOURCES:
        for folder, subfolders, names in os.walk(top):
            subfolders.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                lower = name.lower()
                if lower.endswith(TEXT_SUFFIXES) or "." not in name or lower.startswith(("readme", "changelog")):
                    found.append(path)
    return found


cache = {}


def text_of(path):
    """The source's lines (bytes), None for a binary or unreadable one."""
    if path in cache:
        return cache[path]
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                data = f.read(1 << 20)
        else:
            with open(path, "rb") as f:
                data = f.read(1 << 20)
    except (OSError, EOFError):
        data = b""
    lines = None if not data or b"\0" in data[:1024] else data.splitlines(keepends=True)
    if len(cache) > 4000:
        cache.clear()
    cache[path] = lines
    return lines


def file_size(rng):
    # Log-normal around 2 KB, cut to 40 B .. 64 KiB.
    return max(40, min(65536, int(rng.lognormvariate(7.6, 0.95))))


def deep_folders(rng, count):
    """Relative folder paths: a few top folders, uneven fan-out, up to 14 levels."""
    out = []
    queue = [("top%02d" % i, 1) for i in range(8)]
    serial = 0
    while queue and len(out) < count:
        path, depth = queue.pop(rng.randrange(len(queue)))
        out.append(path)
        if depth < 14:
            # Deeper levels branch less, so the tree reaches depth 14 along a few lines.
            for _ in range(rng.randint(1 if depth < 6 else 0, 4 if depth < 10 else 2)):
                serial += 1
                queue.append(("%s/d%d_%d" % (path, depth, serial), depth + 1))
    return out


rng = random.Random(args.seed)
sources = source_files()
if not sources:
    raise SystemExit("no text sources on this machine")
if args.shape == "deep":
    places = deep_folders(rng, max(1, args.files // 10))
else:
    places = ["w%d" % i for i in range(10)]
made_folders = set()
written = total = 0
for number in range(args.files):
    folder = places[number % len(places)]
    lines = None
    while not lines:
        source = sources[rng.randrange(len(sources))]
        lines = text_of(source)
    want = file_size(rng)
    first = rng.randrange(len(lines))
    piece = []
    length = 0
    for line in lines[first:] + lines[:first]:
        if length >= want:
            break
        piece.append(line)
        length += len(line)
    data = b"".join(piece)
    name = os.path.basename(source)
    if name.endswith(".gz"):
        name = name[:-3]
    directory = os.path.join(args.root, folder)
    if folder not in made_folders:
        os.makedirs(directory, exist_ok=True)
        made_folders.add(folder)
    # The number keeps names unique in a folder; the source's name keeps its extension.
    with open(os.path.join(directory, "%d_%s" % (number, name)), "wb") as f:
        f.write(data)
    written += 1
    total += len(data)
print("%d files, %d bytes" % (written, total))
print("%d folders" % len(made_folders))
