#!/usr/bin/env bash
# Installs what is needed, builds mw and starts the resident in the
# foreground: `mw gui` on 127.0.0.1:9999 (no browser without a graphical
# session). Ctrl-C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/build/mw" --version
cat <<TEXT
Starting the resident on port 9999. From another console:
  curl http://127.0.0.1:9999/health
  $root/build/mw dir         (command lines go to this resident)
Stop it with Ctrl-C here.
TEXT
exec "$root/build/mw" gui
