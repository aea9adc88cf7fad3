#!/usr/bin/env bash
# What a node's finished tasks cost the resident: its resident set (VmRSS)
# at the start, once every task is queued, and once every task is done
# (state 6), with all eight seats on stubs. A node holds the tasks; the
# bound on live tasks is raised to take them all at once.
#
# Usage: bench/marrownode_tasks_rss.sh [path of mw] [tasks, default 600] [body bytes, default: a short text]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mw=$(realpath "${1:-$here/../build/mw}")
tasks=${2:-600}
body_bytes=${3:-0}
[ -x "$mw" ] || { echo "no mw at $mw (build first)" >&2; exit 1; }

work=$(mktemp -d /tmp/mw_tasks_rss_XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
conf=$work/conf
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$conf/config" "$conf/.Marrowin/nodes"
printf 'marrownode.maxtasks = %s\n' "$((tasks + 1))" > "$conf/config/Marrowin.cfg"
echo '<instance type="marrownode" name="loom"/>' > "$conf/.Marrowin/nodes/10-loom.xml"

pid=
stop_resident() {
  [ -n "$pid" ] || return 0
  local token
  token=$(cat "$conf/config/"*shutdown* 2>/dev/null || true)
  curl -s -X POST -H "X-Mrw-Control: $token" "http://127.0.0.1:$port/shutdown" >/dev/null 2>&1 || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() { stop_resident; rm -rf "$work"; }
trap cleanup EXIT

"$mw" --port "$port" --conf "$conf" boot </dev/null >"$work/resident.log" 2>&1 &
pid=$!
for _ in $(seq 600); do curl -sf "http://127.0.0.1:$port/marrownode/list" >/dev/null 2>&1 && break; sleep 0.1; done
rss() { awk '/^VmRSS/ { printf "%.1f MB", $2 / 1024 }' "/proc/$pid/status"; }
sleep 2  # the start-up's own work settles
echo "mw: $mw; $tasks tasks; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "start:       $(rss)"

python3 - "$work/body" "$body_bytes" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
text = "Write the module. Then test it. Then document it."
if size > 0:
    line = "Add the part that reads the whole grammar of every module. "
    text += "\n" + (line * (size // len(line) + 1))[:size]
open(path, "w").write(text)
PY
for i in $(seq 1 "$tasks"); do
  curl -sf -X POST --data-binary @"$work/body" "http://127.0.0.1:$port/marrownode/queue?node=loom&id=t$i" >/dev/null
done
echo "all queued:  $(rss)"

done_count() {
  curl -s "http://127.0.0.1:$port/marrownode/list?node=loom" | grep -o '"stateName":"validated"' | wc -l
}
started=$(date +%s)
while [ "$(done_count)" -lt "$tasks" ]; do
  [ $(( $(date +%s) - started )) -lt 900 ] || { echo "not all done after 900 s" >&2; exit 1; }
  sleep 1
done
sleep 3  # the last closes
echo "all done:    $(rss)"
# The resident asks its allocator for free pages to give back once a
# minute when its resident set has not grown.
sleep 65
echo "a minute on: $(rss)"
echo "loaded contexts: $("$mw" --port "$port" --conf "$conf" memory.contexts | grep -c '(loaded)' || true)"
