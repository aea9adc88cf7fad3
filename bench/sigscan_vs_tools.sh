#!/usr/bin/env bash
# The signature scan against the tools a user would reach for, one run each,
# warm page cache, over one tree (default /usr) and one list of 1,000,000
# generated digests plus the digests of a few of the tree's files:
#   mw         POST /scan/sig?path=TREE to a resident, from the request to
#              the summary (the scanner free again), counts from the report
#   sha256sum  find TREE -type f -print0 | xargs -0 sha256sum
#   clamscan   clamscan -r --no-summary -d LIST.hsb TREE, the same list as
#              ClamAV hash signatures (<sha256>:<size>:<name>)
# and the list's loading (bench_signature_load) against `sort -u | wc -l`.
# Files hashed and matches must agree: sha256sum's lines and the lines of its
# output the list holds; clamscan's FOUND lines.
#
# Usage: bench/sigscan_vs_tools.sh [TREE] [path of mw]
#   NO_CLAMSCAN=1 leaves clamscan out (it is much the slowest).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:-/usr}" && pwd)
mw=${2:-$here/../build/mw}
loader=$(dirname "$mw")/bench/bench_signature_load
[ -x "$mw" ] || { echo "no mw at $mw (build first)" >&2; exit 1; }

work=$(mktemp -d /tmp/mw_sigscan_bench_XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
conf=$work/conf
resident=
cleanup() {
  if [[ -n "$resident" ]]; then
    curl -s -o /dev/null -X POST -H "X-Mrw-Control: $(cat "$conf/config/shutdown.token" 2>/dev/null)" \
      "http://127.0.0.1:$port/shutdown" || true
    for _ in $(seq 100); do kill -0 "$resident" 2>/dev/null || break; sleep 0.1; done
    kill "$resident" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/run" "$conf/.Marrowin/sigs"
list=$conf/.Marrowin/sigs/malware_sha256.txt

# The list: a few of the tree's files (the matches to find) among 1,000,000
# random digests; the same as a ClamAV .hsb.
{ find "$tree" -type f -size +0 -print0 2>/dev/null || true; } | head -z -n 2000 | shuf -z -n 5 --random-source=<(yes) >"$work/planted"
xargs -0 sha256sum <"$work/planted" >"$work/planted.sums"
python3 - "$work/planted" "$work/planted.sums" "$list" "$work/list.hsb" <<'PY'
import os, random, sys
planted = [p for p in open(sys.argv[1], 'rb').read().split(b'\0') if p]
sums = [line.split()[0] for line in open(sys.argv[2])]
random.seed(47)
with open(sys.argv[3], 'w') as txt, open(sys.argv[4], 'w') as hsb:
    for i in range(1000000):
        digest = '%064x' % random.getrandbits(256)
        txt.write(digest + '\n')
        hsb.write('%s:%d:Bench.Random.%d\n' % (digest, 1000 + i % 50000, i))
    for i, (path, digest) in enumerate(zip(planted, sums)):
        txt.write(digest + '\n')
        hsb.write('%s:%d:Bench.Planted.%d\n' % (digest, os.path.getsize(path), i))
PY
echo "tree: $tree ($(find "$tree" -type f 2>/dev/null | wc -l) files, $(du -sh "$tree" 2>/dev/null | cut -f1));" \
  "list: $(wc -l <"$list") digests, $(sort -u "$work/planted.sums" | cut -c1-64 | sort -u | wc -l) of them the tree's"

# Milliseconds of wall time of one command, its standard output to a file.
timed_ms() {
  local file=$1
  shift
  local start end
  start=$(date +%s%N)
  "$@" >"$file" 2>/dev/null || true
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

# Warm: the tree read once, the resident up with the list loaded.
sha256sum_tree() { find "$tree" -type f -print0 | xargs -0 sha256sum; }
sha256sum_tree >/dev/null 2>&1 || true
HOME=$work/home XDG_RUNTIME_DIR=$work/run "$mw" boot --port "$port" --conf "$conf" >/dev/null 2>&1 &
resident=$!
for _ in $(seq 300); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
curl -s "http://127.0.0.1:$port/scan/sigcount" | grep -q '"signatures":100000[1-5]}' ||
  { echo "the resident did not load the list" >&2; exit 1; }

quoted=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$tree")
mw_scan() {
  curl -s -o /dev/null -X POST "http://127.0.0.1:$port/scan/sig?path=$quoted"
  until curl -s "http://127.0.0.1:$port/scan/status" | grep -q '"busy":false'; do sleep 0.01; done
  curl -s "http://127.0.0.1:$port/security/last"
}
mw_ms=$(timed_ms "$work/mw.out" mw_scan)
mw_counts=$(python3 -c 'import json, re, sys
report = json.load(open(sys.argv[1]))["report"]
m = re.search(r"complete \S+ (\d+) files hashed, (\d+) match", report)
print(m.group(1), m.group(2))' "$work/mw.out")

sum_ms=$(timed_ms "$work/sums" sha256sum_tree)
sum_files=$(wc -l <"$work/sums")
sum_matches=$(awk 'NR == FNR { listed[$1]; next } { sub(/^\\/, "", $1) } $1 in listed' "$list" "$work/sums" | wc -l)

printf '%-58s %8s ms  %s\n' "mw POST /scan/sig (request to summary)" "$mw_ms" "files hashed, matches: $mw_counts" \
  "find | xargs -0 sha256sum" "$sum_ms" "files hashed, matches: $sum_files $sum_matches"
if [[ -z "${NO_CLAMSCAN:-}" ]] && command -v clamscan >/dev/null; then
  clam_ms=$(timed_ms "$work/clam" clamscan -r --no-summary -d "$work/list.hsb" "$tree")
  printf '%-58s %8s ms  %s\n' "clamscan -r --no-summary -d list.hsb" "$clam_ms" "matches: $(grep -c ' FOUND$' "$work/clam" || true)"
fi

# Loading the list.
sort_ms=$(timed_ms "$work/sorted" bash -c "LC_ALL=C sort -u '$list' | wc -l")
printf '%-58s %8s ms  %s\n' "LC_ALL=C sort -u | wc -l" "$sort_ms" "distinct: $(cat "$work/sorted")"
if [[ -x "$loader" ]]; then
  "$loader" --list="$list" --benchmark_format=console 2>/dev/null | grep BM_
else
  echo "(no $loader: build the benchmarks for the loading figure)"
fi
