#!/usr/bin/env bash
# Times the line diff (bench_line_diff) and GNU `diff --minimal` on the same
# two generated 10,000-line files, in one run. diff is timed as a process, so
# its time on two identical files is printed too: the start-up share.
# The benchmark's CPU column compares with diff's CPU figures.
# Usage: bench/diff_vs_gnu.sh [path to bench_line_diff]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/bench/bench_line_diff}
runs=${RUNS:-200}

dir=$(mktemp -d /tmp/mw-diff-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$bench" --write-inputs "$dir"
echo "inputs: $(wc -l <"$dir/a.txt") and $(wc -l <"$dir/b.txt") lines;" \
  "$(diff --minimal "$dir/a.txt" "$dir/b.txt" | grep -c '^[<>]') lines differ"

# Mean wall and CPU (user + system) milliseconds of `diff --minimal A B`
# over $runs runs; CPU time is the steadier figure on a busy machine.
time_diff() {
  local TIMEFORMAT='%3R %3U %3S' times
  times=$( { time for ((i = 0; i < runs; i++)); do diff --minimal "$1" "$2" >/dev/null || true; done; } 2>&1)
  awk -v n="$runs" '{ printf "%.3f ms wall, %.3f ms CPU per run", $1 * 1000 / n, ($2 + $3) * 1000 / n }' <<<"$times"
}

echo "diff --minimal a.txt b.txt: $(time_diff "$dir/a.txt" "$dir/b.txt")"
echo "diff --minimal a.txt a.txt: $(time_diff "$dir/a.txt" "$dir/a.txt") (start-up and reading)"
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
