#!/usr/bin/env bash
# Installs what is needed and builds mw. Once the resident exists this starts
# it (mw gui on 127.0.0.1:9999); until then it shows mw's version and help.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/build/mw" --version
"$root/build/mw" --help
