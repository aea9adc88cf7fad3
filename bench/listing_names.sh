#!/usr/bin/env bash
# Listing a project of 100,000 files of real text from a folder inside it,
# where every row is named from the caller's folder ("../x/y.h"):
# `mw fsstat:paths` (every file) and `mw fsstat:paths '*.h'` (a glob over
# the names printed), through a resident of this build (NEW) and one of
# another (BASE), each with its own data root, both enrolling the same tree.
# Paired rounds, the order reversed every other round, median of the rounds,
# wall time of the whole client process; pinned to cores 4-7.
#
# Goals: naming the rows asks the disk nothing per row, so NEW lists the
# whole project at least twice as fast as a build that worked out the
# caller's place again for every row; a glob is matched against the names
# printed, so NEW names every row before it matches it, where BASE named
# only the rows its glob kept, and is still no slower (at least 1x).
#
# Usage: bench/listing_names.sh BASE_MW [NEW_MW]   (FILES=100000 ROUNDS=5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
base=${1:?usage: listing_names.sh BASE_MW [NEW_MW]}
new=${2:-$here/../build/mw}
files=${FILES:-100000}
rounds=${ROUNDS:-5}
for mw in "$base" "$new"; do [ -x "$mw" ] || { echo "no mw at $mw" >&2; exit 1; }; done
base=$(realpath "$base")
new=$(realpath "$new")

work=$(mktemp -d /tmp/mw_listing_bench_XXXXXX)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
base_port=$(free_port)
new_port=$(free_port)
while [ "$new_port" = "$base_port" ]; do new_port=$(free_port); done
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
cleanup() {
  local conf port token
  for pair in "base:$base_port" "new:$new_port"; do
    conf=$work/conf-${pair%%:*}
    port=${pair#*:}
    token=$(cat "$conf/config/"*shutdown* 2>/dev/null || true)
    curl -s -X POST -H "X-Mrw-Control: $token" "http://127.0.0.1:$port/shutdown" >/dev/null 2>&1 || true
  done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

echo "tree: $(python3 "$here/real_text_tree.py" "$work/tree" --files "$files" --shape deep | tr '\n' ' ')"
# The caller's folder: the first folder three levels down.
caller=$(cd "$work/tree" && find . -mindepth 3 -maxdepth 3 -type d | sort | head -1)
caller=$work/tree/${caller#./}

run() {  # run <base|new> <words...>: one client run from the caller's folder
  local which=$1
  shift
  local mw=$new port=$new_port
  [ "$which" = base ] && mw=$base port=$base_port
  (cd "$caller" && taskset -c 4-7 "$mw" --port "$port" --conf "$work/conf-$which" "$@")
}
for which in base new; do
  run "$which" "enroll $work/tree watch=off" | head -1
  run "$which" fsstat:paths >/dev/null  # warm: resident started, store loaded
done
# Both name the rows alike.
cmp -s <(run base fsstat:paths) <(run new fsstat:paths) || { echo "the two builds print other names" >&2; exit 1; }

time_ms() {
  local start end
  start=$(date +%s%N)
  run "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)  cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "caller's folder: ${caller#$work/tree/}  (rows: $(run new fsstat:paths | tail -n +2 | wc -l))"
for words in "fsstat:paths" "fsstat:paths *.h"; do
  goal=2
  [ "$words" = "fsstat:paths" ] || goal=1
  base_runs=()
  new_runs=()
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      b=$(time_ms base "$words"); n=$(time_ms new "$words")
    else
      n=$(time_ms new "$words"); b=$(time_ms base "$words")
    fi
    base_runs+=("$b")
    new_runs+=("$n")
    echo "  round $round  $words  BASE ${b} ms  NEW ${n} ms"
  done
  b=$(median "${base_runs[@]}")
  n=$(median "${new_runs[@]}")
  ratio=$(python3 -c "print('%.2f' % ($b / max($n, 1)))")
  echo "$words: BASE ${b} ms, NEW ${n} ms, BASE/NEW ${ratio}x (goal: at least ${goal}x)"
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
