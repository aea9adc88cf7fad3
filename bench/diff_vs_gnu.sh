#!/usr/bin/env bash
# Times the line diff (bench_line_diff) and GNU `diff --minimal` on the same
# two generated 10,000-line files, in one run. diff is timed as a process, so
# its time on two identical files is printed too: the start-up share.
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

# Mean wall time in milliseconds of `diff --minimal A B` over $runs runs.
time_diff() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do diff --minimal "$1" "$2" >/dev/null || true; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.3f", ns / n / 1e6 }'
}

echo "diff --minimal a.txt b.txt: $(time_diff "$dir/a.txt" "$dir/b.txt") ms per run"
echo "diff --minimal a.txt a.txt: $(time_diff "$dir/a.txt" "$dir/a.txt") ms per run (start-up and reading)"
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
