#!/usr/bin/env bash
# Configures (once) and builds mw and its tests into ./build.
# Usage: scripts/build.sh [extra cmake --build args]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
type=${MW_BUILD_TYPE:-Release}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type"
fi
cmake --build "$build" "$@"
