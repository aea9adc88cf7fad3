#!/usr/bin/env bash
# Installs what is needed, builds mw and its tests, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh" --tests
cd "$root/build"
# Three tests a core: most wait on events rather than compute (the browser
# tests count double, tests/CMakeLists.txt). On two cores, two a core still
# left them idle a quarter of the time.
ctest --output-on-failure -j "$(( 3 * $(nproc) ))" --timeout 300 "$@"
