#!/usr/bin/env bash
# The long run of the store's crash test: the same model-based test as
# tests/fscommands/no_loss_crash_test.cpp (random check-ins, outside edits
# and deletes, moves, restores, long names, stops and SIGKILLs of the
# resident, edits while it is down; paths that change kind between file,
# folder and link; restores onto them; chains past 64 versions; moves back
# and forth; a second resident on the data root; a disk that fills during a
# restore), over many seeds and minutes each. Prints one line per seed with
# its steps and how often each family ran, and the totals; a failing seed is
# printed with the test's own report so it can be replayed with
#   MW_CRASH_SEED=<seed> build/tests/test_fscommands --gtest_filter='NoLossCrash*'
#
# Usage: bench/no_loss_crash.sh [seeds] [seconds per seed] [path of test_fscommands]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seeds=${1:-10}
seconds=${2:-120}
tests=${3:-$here/../build/tests/test_fscommands}
[ -x "$tests" ] || { echo "no test binary at $tests (build first)" >&2; exit 1; }

failed=0
total_steps=0
for ((i = 1; i <= seeds; ++i)); do
  seed=$(( (RANDOM << 15) | RANDOM ))
  out=$(MW_CRASH_SEED=$seed MW_CRASH_SECONDS=$seconds "$tests" --gtest_filter='NoLossCrash*' 2>&1)
  steps=$(printf '%s\n' "$out" | sed -n 's/^\[ steps    \] //p')
  families=$(printf '%s\n' "$out" | sed -n 's/^\[ families \] //p')
  if printf '%s\n' "$out" | grep -q '^\[  PASSED  \]'; then
    echo "seed $seed: passed, ${steps:-?} steps ($families)"
    total_steps=$(( total_steps + ${steps:-0} ))
  else
    echo "seed $seed: FAILED"
    printf '%s\n' "$out" | grep -v '^\[ *\(RUN\|OK\) ' | tail -40
    failed=$(( failed + 1 ))
  fi
done
echo "seeds: $seeds, ${seconds}s each, failed: $failed, steps passed: $total_steps"
[ "$failed" -eq 0 ]
