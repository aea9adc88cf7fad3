#!/usr/bin/env bash
# Configures (once) and builds into ./build.
# Usage: scripts/build.sh [--tests] [--benchmarks] [extra cmake --build args]
#   (nothing)     what runs: mw, mw-engine, the chat bridge, the adapter and the
#                 pages, specs and data beside them
#   --tests       and every test (./test.sh)
#   --benchmarks  and every benchmark (build/bench/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
type=${MW_BUILD_TYPE:-Release}

tests=OFF
targets=(mw)
extra=()
for argument in "$@"; do
  case "$argument" in
    --tests) tests=ON; targets+=(all) ;;
    --benchmarks) targets+=(benchmarks) ;;
    *) extra+=("$argument") ;;
  esac
done

# A folder configured without the tests gains them when they are asked for;
# one that has them keeps them (building what runs never needs GoogleTest).
configured=$(sed -n 's/^MW_TESTS:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$build/build.ninja" ] || { [ "$tests" = ON ] && [ "$configured" != ON ]; }; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DMW_TESTS="$tests"
fi
cmake --build "$build" --target "${targets[@]}" "${extra[@]}"
