#!/usr/bin/env bash
# One paired run: what one forwarded command costs the process that forwards
# it. `mw fs:cat a.txt` through a resident, by the lean front door (mw, one
# static program) and by the whole program (mw-engine, which forwards the
# same way: the client before the door was split off), against
# `git show HEAD:a.txt` and `cat a.txt` in the same folder. For each: the shared objects it maps, and
# from `perf stat -r RUNS` its page faults, CPU time and wall time.
#
# Usage: bench/client_start.sh [path of mw] [runs, default 50]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mw=$(realpath "${1:-$here/../build/mw}")
engine=$(dirname "$mw")/mw-engine
runs=${2:-50}
[ -x "$mw" ] && [ -x "$engine" ] || { echo "no mw and mw-engine beside it at $mw (build first)" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf is needed (apt-get install linux-perf)" >&2; exit 1; }

work=$(mktemp -d /tmp/mw_client_bench_XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/tree"
cleanup() {
  curl -s -X POST -H "X-Mrw-Control: $(cat "$work/conf/config/shutdown.token" 2>/dev/null)" \
    "http://127.0.0.1:$port/shutdown" >/dev/null 2>&1 || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

cd "$work/tree"
echo "hello from a.txt" > a.txt
git init -q . && git add a.txt && git -c user.email=b@example.invalid -c user.name=b commit -q -m a
"$mw" --port "$port" --conf "$work/conf" "enroll $work/tree watch=on" | head -1
"$mw" --port "$port" --conf "$work/conf" fs:cat a.txt >/dev/null

# Shared objects mapped at start (0 for a static program, which ldd refuses).
libraries() { { ldd "$1" 2>/dev/null || true; } | grep -c '=>\|ld-linux' || true; }
measure() {  # label, objects, command...
  local label=$1 objects=$2 stats
  shift 2
  stats=$(perf stat -r "$runs" -x, -e page-faults,task-clock "$@" 2>&1 >/dev/null)
  local faults cpu wall
  faults=$(echo "$stats" | awk -F, '$3 ~ /page-faults/ { printf "%.0f", $1 }')
  cpu=$(echo "$stats" | awk -F, '$3 ~ /task-clock/ { printf "%.2f", $1 }')
  wall=$( { time -p (for _ in $(seq 1 "$runs"); do "$@" >/dev/null; done) ; } 2>&1 | awk '/real/ { print $2 }')
  printf '%-34s %4s objects %6s page faults %8s ms CPU %8.2f ms wall\n' "$label" "$objects" "$faults" "$cpu" \
    "$(awk -v w="$wall" -v n="$runs" 'BEGIN { print 1000 * w / n }')"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $runs runs each"
measure "mw fs:cat a.txt (lean door)" "$(libraries "$mw")" "$mw" --port "$port" --conf "$work/conf" fs:cat a.txt
measure "mw-engine fs:cat a.txt (whole)" "$(libraries "$engine")" "$engine" --port "$port" --conf "$work/conf" \
  fs:cat a.txt
measure "git show HEAD:a.txt" "$(libraries "$(command -v git)")" git show HEAD:a.txt
measure "cat a.txt" "$(libraries "$(command -v cat)")" cat a.txt
