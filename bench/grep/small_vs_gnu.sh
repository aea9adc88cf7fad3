#!/usr/bin/env bash
# grep over 200,000 small enrolled files, as a user runs it: `mw grep`
# through a resident (free loopback port) whose store holds the tree,
# against GNU grep -r on the same tree (warm page cache, same output mode:
# -n lines with file names). Six patterns: a literal, an -i literal, an
# alternation, an -i alternation, a -w class pattern and a regex with
# classes. Each pattern runs in alternating pairs (mw, GNU, mw, GNU, ...);
# the medians of the wall times, their ratio against the goal (mw <= 0.35x
# GNU) and whether the matching lines are identical (sorted: GNU lists in
# directory order, mw in path order) are printed with the load.
# Usage: bench/grep/small_vs_gnu.sh [path to mw]
#   CORPUS=DIR   an existing tree from small_corpus.py (else one is made in
#                a temporary folder and removed at exit)
#   FILES=200000 files of a generated tree;  PAIRS=7 pairs per pattern
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mw=$(realpath "${1:-$root/build/mw}")
pairs=${PAIRS:-7}
work=$(mktemp -d /tmp/mw-grep-small.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
[[ "$port" == 9999 ]] && port=$((port + 1))
conf=$work/conf
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"

cleanup() {
  if [[ -s "$conf/config/shutdown.token" ]]; then
    curl -s -o /dev/null -X POST -H "X-Mrw-Control: $(cat "$conf/config/shutdown.token")" \
      "http://127.0.0.1:$port/shutdown" || true
    for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -n "${CORPUS:-}" ]]; then
  tree=$(cd "$CORPUS" && pwd)
else
  tree=$work/tree
  python3 "$here/small_corpus.py" "$tree" "${FILES:-200000}"
fi
cd "$(dirname "$tree")"
name=$(basename "$tree")
files=$(find "$tree" -type f | wc -l)
echo "mw $mw; tree $tree: $files files, $(du -s --apparent-size -m "$tree" | cut -f1) MB; $(nproc) cores"

mwc() { "$mw" --port "$port" --conf "$conf" "$@"; }
start=$(date +%s%N)
mwc enroll "$tree" max=0 >"$work/enrol.txt" 2>&1 || { cat "$work/enrol.txt"; exit 1; }
echo "enrolled in $((($(date +%s%N) - start) / 1000000)) ms: $(head -1 "$work/enrol.txt")"
find "$tree" -type f -exec cat {} + >/dev/null  # GNU grep's page cache warm
rss_mb() {
  local pid
  pid=$(ss -ltnpH "sport = :$port" 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
  [[ -n "$pid" ]] && awk '/^VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$pid/status" || echo "?"
}
rss_enrolled=$(rss_mb)
mwc grep --no-track -c zzqx_never "$name" >/dev/null 2>&1 || true

load() { cut -d' ' -f1 /proc/loadavg; }
# Wall microseconds of one command; its standard output to a file.
timed() {
  local file=$1 t0 t1
  shift
  t0=$(date +%s%N)
  "$@" >"$file" 2>/dev/null || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

fails=0
run_case() {
  local label=$1 gnuflags=$2
  shift 2
  local ours=() theirs=() loads=()
  for _ in $(seq "$pairs"); do
    ours+=("$(timed "$work/mw.txt" mwc grep --no-track "$@" "$name")")
    theirs+=("$(timed "$work/gnu.txt" env LC_ALL=C grep -r $gnuflags "$@" "$name")")
    loads+=("$(load)")
  done
  local m g
  m=$(printf '%s\n' "${ours[@]}" | median)
  g=$(printf '%s\n' "${theirs[@]}" | median)
  local same=identical
  LC_ALL=C sort "$work/mw.txt" >"$work/mw.sorted"
  LC_ALL=C sort "$work/gnu.txt" >"$work/gnu.sorted"
  if ! cmp -s "$work/mw.sorted" "$work/gnu.sorted"; then
    same="DIFFERENT ($(diff "$work/mw.sorted" "$work/gnu.sorted" | grep -c '^[<>]' || true) lines)"
    fails=$((fails + 1))
  fi
  local ratio verdict
  ratio=$(awk -v a="$m" -v b="$g" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 0.35) ? "goal met" : "goal missed" }')
  printf '%-44s mw %7.1f ms  GNU %7.1f ms  %sx (goal <= 0.35x: %s)  %s, %d lines  load %s\n' "$label" \
    "$(echo "$m / 1000" | bc -l)" "$(echo "$g / 1000" | bc -l)" "$ratio" "$verdict" "$same" \
    "$(wc -l <"$work/gnu.txt")" "$(printf '%s\n' "${loads[@]}" | median)"
}

run_case "literal -F -n bozato" "" -F -n bozato
run_case "-i literal -i -n bahere" "" -i -n bahere
run_case "alternation -n 'dipati|degasa'" "-E" -n 'dipati|degasa'
run_case "-i alternation 'dakozara|diraze'" "-E" -i -n 'dakozara|diraze'
run_case "-w class -n -w '[A-Z]+_KANGOBO_[0-9]+'" "-E" -n -w '[A-Z]+_KANGOBO_[0-9]+'
run_case "classes -n '[a-z]+_kangobo_[a-z]+'" "-E" -n '[a-z]+_kangobo_[a-z]+'
echo "resident RSS: $rss_enrolled MB enrolled, $(rss_mb) MB after the searches"
exit $((fails > 0))
