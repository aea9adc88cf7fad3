#!/usr/bin/env bash
# How long a new user waits, from a fresh clone, with no compiler cache:
#   - ./run.sh until the resident it starts answers /health (it serves
#     127.0.0.1:9999, which must be free; its data root is a temporary HOME);
#   - CI=true ./test.sh until ctest is done, in a second fresh clone;
# and, from each build's .ninja_log, the build's own time and its compile
# and link seconds summed by what they built: the product, the tests, the
# benchmarks.
#
# Usage: bench/setup_times.sh [cores]
#   cores  the CPUs both runs are pinned to with taskset (default 0,1, as CI
#          has them); "all" runs unpinned.
# The clones are made from this checkout's HEAD in a temporary folder with no
# shared/ beside it, and removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-0,1}
pin=()
[ "$cores" = all ] || pin=(taskset -c "$cores")
export CCACHE_DISABLE=1

if (exec 3<>/dev/tcp/127.0.0.1/9999) 2>/dev/null; then
  echo "setup_times: 127.0.0.1:9999 is taken; ./run.sh needs it free" >&2
  exit 2
fi

# The figures depend on the machine and on what else runs on it: say both.
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: ${model:-unknown CPU}, $(nproc --all) CPUs; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

work=$(mktemp -d /tmp/mw_setup_times_XXXXXX)
resident=
cleanup() {
  [ -z "$resident" ] || kill -TERM "$resident" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Seconds of the build steps in .ninja_log, summed by what they built.
summed() {
  awk 'NR > 1 { if (seen[$1 " " $2]++) next; d = ($2 - $1) / 1000
         if ($4 ~ /^tests\//) t += d; else if ($4 ~ /^bench\//) b += d; else p += d
         if ($2 > last) last = $2 }
       END { printf "build %.0f s; summed: product %.0f s, tests %.0f s, benchmarks %.0f s", last / 1000, p, t, b }' "$1"
}

# ./run.sh: installs, builds what runs and starts the resident in the foreground.
git clone -q "$root" "$work/run"
mkdir -p "$work/home"
start=$(date +%s)
# From inside the clone, as a user runs it: what the resident leaves in the
# folder it starts from stays in the clone.
(cd "$work/run" && HOME="$work/home" exec "${pin[@]}" ./run.sh) >"$work/run.log" 2>&1 &
resident=$!
until curl -sf -o /dev/null http://127.0.0.1:9999/health; do
  kill -0 "$resident" 2>/dev/null || { cat "$work/run.log" >&2; echo "setup_times: ./run.sh ended" >&2; exit 1; }
  sleep 1
done
run_seconds=$(( $(date +%s) - start ))
kill -TERM "$resident"
while kill -0 "$resident" 2>/dev/null; do sleep 0.2; done
resident=
echo "./run.sh to /health: $run_seconds s on cores $cores, goal 600 s on two ($(summed "$work/run/build/.ninja_log"))"

# CI=true ./test.sh in a clone of its own.
git clone -q "$root" "$work/test"
start=$(date +%s)
status=0
(cd "$work/test" && CI=true exec "${pin[@]}" ./test.sh) </dev/null >"$work/test.log" 2>&1 || status=$?
test_seconds=$(( $(date +%s) - start ))
tail -n 3 "$work/test.log"
echo "CI=true ./test.sh: $test_seconds s on cores $cores, goal 1200 s on two, exit $status ($(summed "$work/test/build/.ninja_log"))"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
