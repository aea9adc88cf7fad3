#!/usr/bin/env bash
# One paired run on one machine: what watching a tree and saving into it cost
# the resident, against git on the same trees. For each tree size (10,
# 10,000 and 100,000 files of ~1 KiB in folders of 100):
#   - idle: the resident's CPU (utime+stime from /proc) over IDLE seconds
#     while nothing changes, against one `git status` of the same tree;
#   - per save: the resident's CPU per save (a check-in through the
#     resident, then the watcher's own reaction to the notification),
#     20 saves 300 ms apart;
#   - one `mw` process per save against `git add a.txt && git commit -q`
#     (mean of 20 each);
# and at 100,000 files:
#   - a burst of 10,000 outside rewrites: how long the resident takes to
#     fold them (until its CPU stops moving, less the 0.5 s of stillness)
#     against `git add -A` of the same changes, and the p50/p99 latency of
#     saves sent through the resident (curl, one check-in every 20 ms)
#     while the burst is folded;
#   - `mw fs:cat a.txt` against `git show HEAD:a.txt` and `cat a.txt`
#     (mean of 30 process runs each).
#
# Usage: bench/watch_cost.sh [path of mw] [idle seconds, default 60] [sizes, default "10 10000 100000"]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mw=$(realpath "${1:-$here/../build/mw}")
idle=${2:-60}
sizes=${3:-"10 10000 100000"}
[ -x "$mw" ] || { echo "no mw at $mw (build first)" >&2; exit 1; }

work=$(mktemp -d /tmp/mw_watch_bench_XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
tick=$(getconf CLK_TCK)
stop_resident() {
  local token
  token=$(cat "$conf/config/"*shutdown* 2>/dev/null || true)
  curl -s -X POST -H "X-Mrw-Control: $token" "http://127.0.0.1:$port/shutdown" >/dev/null 2>&1 || true
  sleep 1
}
cleanup() { stop_resident; rm -rf "$work"; }
trap cleanup EXIT

conf=$work/conf
mwc() { "$mw" --port "$port" --conf "$conf" "$@"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now_ns() { date +%s%N; }
resident_pid() { pgrep -f -- "boot --port $port" | head -1; }
content() { printf 'revision %s of %s\n%0900d\n' "$2" "$1" 0; }
# Waits until the resident's CPU has not moved for 0.5 s; prints the ms
# waited before that stillness began.
wait_still() {
  local pid=$1 start last cur still_since
  start=$(now_ns); last=$(cpu_ticks "$pid"); still_since=$start
  while :; do
    sleep 0.1
    cur=$(cpu_ticks "$pid")
    if [ "$cur" != "$last" ]; then last=$cur; still_since=$(now_ns); fi
    if [ $(( $(now_ns) - still_since )) -ge 500000000 ]; then break; fi
  done
  echo $(( (still_since - start) / 1000000 ))
}
checkin_line() {  # path revision
  printf 'fsvctl:checkin <path>%s</path><content><![CDATA[%s]]></content>' "$1" "$(content "$1" "$2")"
}
post() {  # line; prints curl's total time in ms
  curl -s -o /dev/null -w '%{time_total}\n' -H 'Content-Type: text/plain' --data-binary "$1" \
    "http://127.0.0.1:$port/console/exec?bot=cli" | awk '{ printf "%.2f\n", $1 * 1000 }'
}
mean_ms() {  # runs COUNT command...; prints the mean wall ms
  local count=$1 start end; shift
  start=$(now_ns)
  for _ in $(seq 1 "$count"); do "$@" >/dev/null 2>&1; done
  end=$(now_ns)
  awk -v t=$((end - start)) -v n="$count" 'BEGIN { printf "%.2f", t / n / 1e6 }'
}
percentile() { sort -n | awk -v p="$1" '{ v[NR] = $1 } END { i = int(NR * p / 100 + 0.999); if (i < 1) i = 1; print v[i] }'; }

echo "mw: $mw; load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
for size in $sizes; do
  tree=$work/tree$size
  conf=$work/conf$size  # a data root per size: no enrolment outlives its tree
  python3 - "$tree" "$size" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = os.path.join(root, "d%04d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write("revision 0 of file %d\n%s\n" % (i, "0" * 900))
with open(os.path.join(root, "a.txt"), "w") as f:
    f.write("revision 0 of a.txt\n")
PY
  (cd "$tree" && git init -q . && git config user.email b@example.invalid && git config user.name b &&
    git config commit.gpgsign false && git add -A && git commit -q -m base && git status >/dev/null)
  mwc "enroll $tree watch=on" | head -1
  pid=$(resident_pid)
  wait_still "$pid" >/dev/null
  before=$(cpu_ticks "$pid"); sleep "$idle"; after=$(cpu_ticks "$pid")
  idle_pct=$(awk -v d=$((after - before)) -v t="$tick" -v s="$idle" 'BEGIN { printf "%.2f", 100 * d / t / s }')
  git_status=$(cd "$tree" && mean_ms 1 git status)
  echo "[$size files] idle ${idle}s: resident ${idle_pct}% of a core; one git status ${git_status} ms"

  before=$(cpu_ticks "$pid")
  for i in $(seq 1 20); do
    post "$(checkin_line "$tree/a.txt" "s$i")" >/dev/null
    sleep 0.3
  done
  sleep 1
  after=$(cpu_ticks "$pid")
  per_save=$(awk -v d=$((after - before)) -v t="$tick" -v s="$idle" -v p="$idle_pct" \
    'BEGIN { w = 20 * 0.3 + 1; printf "%.2f", (1000 * d / t - 10 * p * w) / 20 }')
  echo "[$size files] resident CPU per save (idle rate subtracted): ${per_save} ms"

  n=0
  mw_save() { n=$((n + 1)); mwc "$(checkin_line "$tree/a.txt" "p$n")"; }
  mw_saves=$(mean_ms 20 mw_save)
  git_save() { n=$((n + 1)); content a.txt "g$n" > "$tree/a.txt"; (cd "$tree" && git add a.txt && git commit -q -m s); }
  git_saves=$(mean_ms 20 git_save)
  wait_still "$pid" >/dev/null
  echo "[$size files] save, one process each: mw ${mw_saves} ms, git add+commit ${git_saves} ms" \
    "($(awk -v a="$git_saves" -v b="$mw_saves" 'BEGIN { printf "%.1f", a / b }')x)"

  if [ "$size" -ge 100000 ]; then
    (cd "$tree" && git add -A && git commit -q --allow-empty -m before-burst)
    latencies=$work/latencies
    : > "$latencies"
    start=$(now_ns)
    python3 - "$tree" <<'PY' &
import os, sys
root = sys.argv[1]
for i in range(0, 100000, 10):
    with open(os.path.join(root, "d%04d" % (i // 100), "f%05d.txt" % i), "w") as f:
        f.write("burst of file %d\n%s\n" % (i, "1" * 900))
PY
    burst=$!
    i=0
    while kill -0 "$burst" 2>/dev/null || [ $i -lt 50 ]; do
      i=$((i + 1)); post "$(checkin_line "$tree/a.txt" "b$i")" >> "$latencies"; sleep 0.02
    done
    written=$(now_ns)
    # Saves go on while the fold runs; the fold ends when the CPU is still.
    ( while :; do i=$((i + 1)); post "$(checkin_line "$tree/a.txt" "c$i")" >> "$latencies"; sleep 0.02; done ) &
    saver=$!
    sleep 0.3
    kill "$saver" 2>/dev/null; wait "$saver" 2>/dev/null || true
    wait_still "$pid" >/dev/null
    folded=$(( ($(now_ns) - 500000000 - start) / 1000000 ))
    git_add=$(cd "$tree" && mean_ms 1 git add -A)
    echo "[$size files] burst of 10,000 rewrites (written in $(( (written - start) / 1000000 )) ms):" \
      "folded by the resident in ~${folded} ms; git add -A ${git_add} ms"
    echo "[$size files] saves through the resident during the burst: $(wc -l < "$latencies") saves," \
      "p50 $(percentile 50 < "$latencies") ms, p99 $(percentile 99 < "$latencies") ms"

    (cd "$tree" && git add -A && git commit -q --allow-empty -m after-burst)
    cd "$tree"
    mw_cat=$(mean_ms 30 mwc fs:cat a.txt)
    git_show=$(mean_ms 30 git show HEAD:a.txt)
    plain_cat=$(mean_ms 30 cat a.txt)
    cd "$work"
    echo "[$size files] mw fs:cat a.txt ${mw_cat} ms, git show HEAD:a.txt ${git_show} ms, cat ${plain_cat} ms"
  fi
  stop_resident
  rm -rf "$tree"
done
