#!/usr/bin/env bash
# One paired run on one machine: what watching a tree and saving into it cost
# the resident, against git on the same trees. For each tree size (10,
# 10,000 and 100,000 files of ~1 KiB in folders of 100):
#   - idle: the resident's CPU (utime+stime from /proc) over IDLE seconds
#     while nothing changes, against one `git status` of the same tree;
#   - per save: the resident's CPU per save (a check-in through the
#     resident, then the watcher's own reaction to the notification),
#     20 saves 300 ms apart;
#   - one `mw` process per save against `git add a.txt && git commit -q`,
#     alternating, 20 rounds: median wall time and CPU per save (mw: its
#     process and the resident's; git: its processes);
# and at 10,000 files and more:
#   - a burst of outside rewrites of every tenth file (10,000 at 100,000
#     files): how long the resident takes to fold them (until the mirror
#     copy of the last file written holds its new bytes; from the first
#     write, and after the last one) against `git add -A` of the same
#     changes (automatic gc off, so git's figure is its add alone), and the
#     p50/p99 latency of saves sent through the resident (one check-in
#     every 20 ms, each on a new connection) from the first write until the
#     fold is done;
#   - `mw fs:cat a.txt` against `git show HEAD:a.txt` and `cat a.txt`
#     (mean of 30 process runs each).
#
# Usage: bench/watch_cost.sh [path of mw] [idle seconds, default 60] [sizes, default "10 10000 100000"] [burst]
#   burst: only the burst and the saves during it (trees of 10,000 files and more).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mw=$(realpath "${1:-$here/../build/mw}")
idle=${2:-60}
sizes=${3:-"10 10000 100000"}
only_burst=${4:-}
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
# User and system CPU of this shell's finished children in ms, and a
# process's CPU ticks, into the variable named, without a process of their
# own (`times` in a subshell would count the subshell's children).
children_cpu_ms() {
  local line user system
  times > "$work/times"
  { read -r line; read -r user system; } < "$work/times"
  user=${user%s}; system=${system%s}
  local um=${user%%m*} us=${user#*m} sm=${system%%m*} ss=${system#*m}
  printf -v "$1" '%d' $(( um * 60000 + 10#${us%.*} * 1000 + 10#${us#*.} + sm * 60000 + 10#${ss%.*} * 1000 + 10#${ss#*.} ))
}
ticks_into() {
  local fields
  read -r -a fields < "/proc/$2/stat"
  printf -v "$1" '%d' $(( fields[13] + fields[14] ))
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
    git config commit.gpgsign false && git config gc.auto 0 && git add -A && git commit -q -m base &&
    git status >/dev/null)
  mwc "enroll $tree watch=on" | head -1
  pid=$(resident_pid)
  wait_still "$pid" >/dev/null
  if [ "$only_burst" != burst ]; then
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

  # Paired: an mw save and a git save alternate, 20 rounds. Wall: the
  # median of each; CPU per save: mw's process plus the resident's, git's
  # processes (10 ms clock ticks, summed over the rounds).
  : > "$work/mw_wall"; : > "$work/git_wall"
  mw_cpu=0; git_cpu=0; resident_cpu=0
  for n in $(seq 1 20); do
    line=$(checkin_line "$tree/a.txt" "p$n")
    children_cpu_ms c0; ticks_into r0 "$pid"; t0=${EPOCHREALTIME/./}
    mwc "$line" >/dev/null
    t1=${EPOCHREALTIME/./}; children_cpu_ms c1; ticks_into r1 "$pid"
    content a.txt "g$n" > "$tree/a.txt"
    t2=${EPOCHREALTIME/./}
    (cd "$tree" && git add a.txt && git commit -q -m s)
    t3=${EPOCHREALTIME/./}; children_cpu_ms c2
    echo $((t1 - t0)) >> "$work/mw_wall"; echo $((t3 - t2)) >> "$work/git_wall"
    mw_cpu=$((mw_cpu + c1 - c0)); git_cpu=$((git_cpu + c2 - c1)); resident_cpu=$((resident_cpu + r1 - r0))
  done
  wait_still "$pid" >/dev/null
  mw_wall=$(percentile 50 < "$work/mw_wall"); git_wall=$(percentile 50 < "$work/git_wall")
  mw_total_cpu=$(awk -v c="$mw_cpu" -v r="$resident_cpu" -v t="$tick" 'BEGIN { printf "%.1f", (c + 1000 * r / t) / 20 }')
  echo "[$size files] save, one process each (paired, load $(cut -d' ' -f1 /proc/loadavg)):" \
    "wall median mw $((mw_wall / 1000)).$(( (mw_wall % 1000) / 100 )) ms, git add+commit" \
    "$((git_wall / 1000)).$(( (git_wall % 1000) / 100 )) ms ($(awk -v a="$git_wall" -v b="$mw_wall" 'BEGIN { printf "%.1f", a / b }')x);" \
    "CPU per save mw ${mw_total_cpu} ms (client $((mw_cpu / 20)), resident $((1000 * resident_cpu / tick / 20))), git" \
    "$((git_cpu / 20)) ms ($(awk -v a="$git_cpu" -v b="$mw_total_cpu" 'BEGIN { printf "%.1f", a / 20 / b }')x)"
  fi

  if [ "$size" -ge 10000 ]; then
    (cd "$tree" && git add -A && git commit -q --allow-empty -m before-burst)
    latencies=$work/latencies
    : > "$latencies"
    burst_ticks=$(cpu_ticks "$pid")
    start=$(now_ns)
    python3 - "$tree" "$size" <<'PY' &
import os, sys
root = sys.argv[1]
for i in range(0, int(sys.argv[2]), 10):
    with open(os.path.join(root, "d%04d" % (i // 100), "f%05d.txt" % i), "w") as f:
        f.write("burst of file %d\n%s\n" % (i, "1" * 900))
PY
    burst=$!
    # Saves go on from the first write until the fold is done.
    # One check-in every 20 ms, each on a new connection as curl makes it,
    # from one process (a curl and its shell helpers per save took longer
    # than the burst on a loaded machine: too few saves for a p99).
    python3 - "$port" "$tree/a.txt" "$latencies" <<'PY' &
import http.client, signal, sys, time
port, path, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
stop = False
def end(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, end)
with open(out, "w", buffering=1) as latencies:
    i = 0
    while not stop:
        i += 1
        line = "fsvctl:checkin <path>%s</path><content><![CDATA[revision b%d of %s\n%s\n]]></content>" % (
            path, i, path, "0" * 900)
        start = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        connection.request("POST", "/console/exec?bot=cli", line.encode(), {"Content-Type": "text/plain"})
        answer = connection.getresponse().read()
        connection.close()
        if b'"out":"OK: checked in' not in answer:
            print("a save during the burst failed: %r" % answer[:200], file=sys.stderr)
        latencies.write("%.2f\n" % ((time.perf_counter() - start) * 1000))
        time.sleep(0.02)
PY
    saver=$!
    wait "$burst"
    written=$(now_ns)
    # Folded: the mirror copy of the last file written holds its new bytes
    # (the notifications are taken in the order written).
    last=$(( size - 10 ))
    mirror_copy=$(printf '%s/.versioncontrol/*/d%04d/f%05d.txt' "$conf" $((last / 100)) "$last")
    until grep -qs "burst of file $last" $mirror_copy; do sleep 0.05; done
    folded_at=$(now_ns)
    kill -TERM "$saver" 2>/dev/null; wait "$saver" 2>/dev/null || true
    wait_still "$pid" >/dev/null
    folded=$(( (folded_at - start) / 1000000 ))
    git_add=$(cd "$tree" && mean_ms 1 git add -A)
    echo "[$size files] burst of $((size / 10)) rewrites (written in $(( (written - start) / 1000000 )) ms):" \
      "folded by the resident in ${folded} ms ($(( (folded_at - written) / 1000000 )) ms after the last write);" \
      "git add -A ${git_add} ms; resident CPU $(( 1000 * ($(cpu_ticks "$pid") - burst_ticks) / tick )) ms" \
      "(load $(cut -d' ' -f1 /proc/loadavg))"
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
