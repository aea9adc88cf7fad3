#!/usr/bin/env python3
"""Writes a tree of many small source-like files for the grep benchmarks.

  small_corpus.py DIR [COUNT] [SEED]

COUNT files (200,000 by default) under folders three to five levels deep,
20 to 400 files a folder. Words come from an invented vocabulary of 20,000
names drawn by a Zipf law (a few words everywhere, most rare), so literal
and alternation patterns hit a realistic share of lines. File sizes follow a
log-normal law (median ~230 bytes, a few of several KiB). Lines mix code
(calls, assignments, #define/#include, UPPER_CASE constants with numbers),
comments in mixed case, quoted strings and blank lines. Plain text only: no
carriage returns and no zero bytes, so every tool prints the same lines.
The same COUNT and SEED give the same tree byte for byte.
"""
import bisect
import itertools
import math
import os
import random
import sys

CONSONANTS = "bcdfghklmnprstvz"
VOWELS = "aeiou"


def invent_words(rng, count):
    words = set()
    while len(words) < count:
        syllables = rng.choice((1, 2, 2, 3, 3, 4))
        word = "".join(rng.choice(CONSONANTS) + rng.choice(VOWELS) + ("n" if rng.random() < 0.2 else "")
                       for _ in range(syllables))
        words.add(word)
    words = sorted(words)
    rng.shuffle(words)
    return words


class Zipf:
    def __init__(self, rng, words, exponent=1.07):
        self.rng = rng
        self.words = words
        weights = [1.0 / (rank + 1) ** exponent for rank in range(len(words))]
        self.cumulative = list(itertools.accumulate(weights))

    def word(self):
        at = bisect.bisect_left(self.cumulative, self.rng.random() * self.cumulative[-1])
        return self.words[min(at, len(self.words) - 1)]


def identifier(rng, zipf):
    parts = [zipf.word() for _ in range(rng.choice((1, 1, 2, 2, 3)))]
    style = rng.random()
    if style < 0.45:
        return "_".join(parts)
    if style < 0.8:
        return parts[0] + "".join(p.capitalize() for p in parts[1:])
    if style < 0.92:
        return "".join(p.capitalize() for p in parts)
    return "_".join(p.upper() for p in parts) + "_%d" % rng.randint(0, 99)


def sentence(rng, zipf, low, high):
    words = [zipf.word() for _ in range(rng.randint(low, high))]
    if words and rng.random() < 0.6:
        words[0] = words[0].capitalize()
    if rng.random() < 0.15:
        at = rng.randrange(len(words))
        words[at] = words[at].upper()
    return " ".join(words)


def line(rng, zipf, indent):
    kind = rng.random()
    pad = "    " * indent
    if kind < 0.06:
        return ""
    if kind < 0.30:
        args = ", ".join(identifier(rng, zipf) for _ in range(rng.randint(0, 3)))
        return "%s%s(%s);" % (pad, identifier(rng, zipf), args)
    if kind < 0.48:
        return "%s%s = %s;" % (pad, identifier(rng, zipf),
                               rng.choice((str(rng.randint(0, 65535)), identifier(rng, zipf) + "()",
                                           '"%s"' % sentence(rng, zipf, 1, 4))))
    if kind < 0.56:
        name = "_".join(zipf.word().upper() for _ in range(rng.randint(1, 3)))
        return "#define %s_%d %d" % (name, rng.randint(0, 999), rng.randint(0, 99999))
    if kind < 0.60:
        return '#include "%s/%s.h"' % (zipf.word(), zipf.word())
    if kind < 0.80:
        return "%s// %s" % (pad, sentence(rng, zipf, 3, 12))
    if kind < 0.88:
        return "%sif (%s > %d) {" % (pad, identifier(rng, zipf), rng.randint(0, 100))
    if kind < 0.94:
        return pad + "}"
    return "%sreturn %s;" % (pad, identifier(rng, zipf))


def write_tree(root, count, seed):
    rng = random.Random(seed)
    zipf = Zipf(rng, invent_words(rng, 20000))
    extensions = (".c", ".h", ".cpp", ".py", ".txt", ".md", ".js", ".go")
    written = 0
    folder_serial = 0
    while written < count:
        depth = rng.randint(3, 5)
        folder = os.path.join(root, *("%s%d" % (zipf.word(), rng.randint(0, 9)) for _ in range(depth - 1)),
                              "f%05d" % folder_serial)
        folder_serial += 1
        os.makedirs(folder, exist_ok=True)
        for n in range(min(rng.randint(20, 400), count - written)):
            size = min(int(math.exp(rng.gauss(5.45, 0.8))), 16384)
            lines, total, indent = [], 0, 0
            while total < size:
                text = line(rng, zipf, indent)
                indent = min(indent + 1, 3) if text.endswith("{") else max(indent - 1, 0) if text.endswith("}") else indent
                lines.append(text)
                total += len(text) + 1
            name = "%s_%d%s" % (zipf.word(), n, rng.choice(extensions))
            with open(os.path.join(folder, name), "w", newline="\n") as out:
                out.write("\n".join(lines) + "\n")
            written += 1


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    target = sys.argv[1]
    os.makedirs(target, exist_ok=True)
    write_tree(target, int(sys.argv[2]) if len(sys.argv) > 2 else 200000, int(sys.argv[3]) if len(sys.argv) > 3 else 61)
