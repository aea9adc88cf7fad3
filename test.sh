#!/usr/bin/env bash
# Installs what is needed, builds mw and its tests, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh" --tests
cd "$root/build"
# Two tests a core: most wait on events rather than compute (the browser
# tests count double, tests/CMakeLists.txt).
ctest --output-on-failure -j "$(( 2 * $(nproc) ))" --timeout 300 "$@"
