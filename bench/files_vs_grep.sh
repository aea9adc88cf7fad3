#!/usr/bin/env bash
# One run, warm page cache: `mw files '*mutex*'` (a full scan of the active
# store's records: every file's bytes copied and its front matter read)
# through a resident, over an enrolled store of 10,000 files and 40 MB,
# against `grep -rlIiF mutex` (GNU grep) on the same tree. Median of 5 runs
# each, wall time of the whole client process.
#
# Usage: bench/files_vs_grep.sh [path of mw]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mw=${1:-$here/../build/mw}
[ -x "$mw" ] || { echo "no mw at $mw (build first)" >&2; exit 1; }

work=$(mktemp -d /tmp/mw_files_bench_XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/tree"
cleanup() {
  local token
  token=$(cat "$work/conf/config/"*shutdown* 2>/dev/null || true)
  curl -s -X POST -H "X-Mrw-Control: $token" "http://127.0.0.1:$port/shutdown" >/dev/null 2>&1 || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

# 10,000 files of 4 KiB in 100 folders; 1 in 50 names and 1 in 40 bodies
# mention a mutex.
python3 - "$work/tree" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(7)
words = "alpha beta gamma delta lock thread queue buffer signal state worker table".split()
for i in range(10000):
    folder = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    name = ("mutex_%05d.cpp" if i % 50 == 0 else "file_%05d.cpp") % i
    body = []
    size = 0
    while size < 4096:
        line = " ".join(random.choice(words) for _ in range(8)) + "\n"
        body.append(line)
        size += len(line)
    if i % 40 == 0:
        body[3] = "std::Mutex guard;\n"
    with open(os.path.join(folder, name), "w") as f:
        f.write("".join(body)[:4096])
PY

mwc() { "$mw" --port "$port" --conf "$work/conf" "$@"; }
mwc "enroll $work/tree watch=off ext=none" | head -1
mwc files '*mutex*' >/dev/null  # warm: resident started, store loaded
grep -rlIiF mutex "$work/tree" >/dev/null

median_ms() {
  local runs=()
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    runs+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

matches=$(mwc files '*mutex*' | head -1)
mw_ms=$(median_ms mwc files '*mutex*')
grep_ms=$(median_ms grep -rlIiF mutex "$work/tree")
echo "store: 10,000 files, $(du -sm "$work/tree" | cut -f1) MB; mw answered: $matches"
printf '%-40s %6s ms\n' "mw files '*mutex*' (through resident)" "$mw_ms" "grep -rlIiF mutex" "$grep_ms"
