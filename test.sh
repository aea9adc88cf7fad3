#!/usr/bin/env bash
# Installs what is needed, builds mw and its tests, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh" --tests
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
