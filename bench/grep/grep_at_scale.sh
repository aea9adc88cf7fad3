#!/usr/bin/env bash
# grep at scale: mw against ripgrep (its default threads) and GNU grep over trees
# of generated small files, a mixed corpus of real text and copies of
# /usr/include (real headers, about 1.1 GB for ten), paired rounds (each
# round runs every tool once, the order reversed every other round; the
# median of the rounds and each round's figure are shown), and the matching
# lines compared with GNU grep's once sorted. Goal: mw disk ahead of GNU grep
# (wall ratio below 1.00) on every pattern, and at most ripgrep's wall time
# on the class regexes whose only literal is short (the rows marked so).
#   mw disk   --no-cache: every file read from disk
#   mw cache  --cache, after one warm-up search (the console's grep cache)
#   mw RAM    the tree enrolled: files searched from the store's RAM tree
#             (not for the /usr/include copies unless ENROL_COPIES=1)
#   base      with BASE=path to an older mw: that build's disk search, in
#             the same rounds, on its own resident (before and after)
# Wall times and CPU times (the tool's user+system, for mw the client's and
# the resident's) are both shown: on a shared machine the CPU figure is the
# steadier one.
# Also: CPU microseconds per file per tool (the per-file cost), and the resident's RSS
# before and after enrolling the tree against the tree's size.
# Usage: bench/grep/grep_at_scale.sh [path to mw]
#   SIZES="1000 10000 200000"  generated trees (made once under WORK; "" none)
#   MIXED=17000                files of the mixed corpus (0: none)
#   COPIES=10                  copies of /usr/include (0: none)
#   RUNS=5  WORK=/tmp/mw-grep-scale  PORT=18931 (and PORT+1 for BASE)
#   RG_THREADS=1               ripgrep on one thread (default: its own choice)
#   ALONE=4                    also one large file alone: the headers of
#                              /usr/include joined 4 times (searched in chunks)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mw=$(realpath "${1:-$root/build/mw}")
sizes=${SIZES-1000 10000 200000}
mixed=${MIXED:-17000}
copies=${COPIES:-10}
base=${BASE:+$(realpath "$BASE")}
runs=${RUNS:-5}
work=${WORK:-/tmp/mw-grep-scale}
port=${PORT:-18931}
mkdir -p "$work"
out=$(mktemp -d /tmp/mw-grep-out.XXXXXX)
conf=""
baseconf=""
export HOME=$out/home XDG_RUNTIME_DIR=$out/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"

shutdown_at() {
  local at=$1 dir=$2
  if [[ -n "$dir" && -s "$dir/config/shutdown.token" ]]; then
    curl -s -o /dev/null -X POST -H "X-Mrw-Control: $(cat "$dir/config/shutdown.token")" \
      "http://127.0.0.1:$at/shutdown" || true
    for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$at/" || break; sleep 0.1; done
  fi
  [[ -n "$dir" ]] && rm -rf "$dir"
  return 0
}
stop_resident() {
  shutdown_at "$port" "$conf"
  shutdown_at "$((port + 1))" "$baseconf"
  conf=""
  baseconf=""
}
trap 'stop_resident; rm -rf "$out"' EXIT
trap 'exit 1' INT TERM

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
echo "mw $mw${base:+; base $base}; $runs paired rounds, order reversed every other round"
echo "goal: mw disk wall below 1.00x GNU grep on every pattern; at most rg on the rows marked so"
have_rg=0
command -v rg >/dev/null && have_rg=1

mwgrep() { "$mw" --port "$port" --conf "$conf" grep "$@"; }

resident_pid() { ss -ltnpH "sport = :${1:-$port}" 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2; }
# User+system microseconds the process has used so far.
proc_cpu_us() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000000 / hz }' "/proc/$1/stat"; }

# One command, its output to a file: "wall cpu" in microseconds, where cpu
# is the command's own user+system time plus, for mw, the resident's (the
# fairer figure on a shared, loaded machine).
timed() {
  local file=$1
  shift
  local start end before=0 after=0 cpu pid=""
  if [[ "$1" == mwgrep ]]; then
    shift
    set -- "$mw" --port "$port" --conf "$conf" grep "$@"
    pid=$(resident_pid)
  elif [[ "$1" == basegrep ]]; then
    shift
    set -- "$base" --port "$((port + 1))" --conf "$baseconf" grep "$@"
    pid=$(resident_pid "$((port + 1))")
  fi
  [[ -n "$pid" ]] && before=$(proc_cpu_us "$pid")
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$out/time.txt" "$@" >"$file" 2>"$file.err" || true
  end=$(date +%s%N)
  [[ -n "$pid" ]] && after=$(proc_cpu_us "$pid")
  # The times are time's last line (a line before it tells a non-zero exit,
  # which grep gives when nothing matched).
  cpu=$(tail -1 "$out/time.txt" | awk -v d=$((after - before)) '{ printf "%d", ($1 + $2) * 1000000 + d }')
  echo "$(((end - start) / 1000)) $cpu"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

resident_rss_kb() {
  local pid
  pid=$(resident_pid)
  [[ -n "$pid" ]] && awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" || echo 0
}

# The lines of a result without mw's footer, notes and binary-file lines,
# sorted.
clean() { grep -av -e '^-- ' -e '^\[output truncated' -e '^Binary file ' -e '^grep: ' "$1" | LC_ALL=C sort || true; }

# One pattern over the tree in every mode; args: label, extra GNU flags,
# then the pattern's flags and words.
run_case() {
  local label=$1 gnuflags=$2 name=$3
  shift 3
  local -A walls=() cpus=()
  local tool round
  record() { walls[$1]+="${2% *} "; cpus[$1]+="${2#* } "; }
  local tools=(disk cache)
  [[ $enrolled == 1 ]] && tools+=(ram)
  [[ -n "$base" ]] && tools+=(base)
  [[ $have_rg == 1 ]] && tools+=(rg)
  tools+=(gnu)
  # One tool once; args: the tool, then the pattern's flags and words.
  run_tool() {
    local tool=$1
    shift
    case $tool in
      disk) record disk "$(timed "$out/disk.txt" mwgrep --no-cache --no-track "$@" "$name")" ;;
      cache) record cache "$(timed "$out/cache.txt" mwgrep --cache --no-track "$@" "$name")" ;;
      ram) record ram "$(timed "$out/ram.txt" mwgrep --no-track "$@" "$ramname")" ;;
      base) record base "$(timed "$out/base.txt" basegrep --no-cache --no-track "$@" "$name")" ;;
      rg) record rg "$(timed "$out/rg.txt" rg ${RG_THREADS:+-j$RG_THREADS} --no-ignore --no-heading --with-filename --no-messages "$@" "$name")" ;;
      gnu) record gnu "$(timed "$out/gnu.txt" env LC_ALL=C grep -rI $gnuflags --exclude='.*' --exclude-dir='.*' "$@" "$name")" ;;
    esac
  }
  for round in $(seq "$runs"); do
    local order=("${tools[@]}") i
    if ((round % 2 == 0)); then
      order=()
      for ((i = ${#tools[@]} - 1; i >= 0; i--)); do order+=("${tools[i]}"); done
    fi
    for tool in "${order[@]}"; do run_tool "$tool" "$@"; done
  done
  clean "$out/gnu.txt" >"$out/gnu.sorted"
  local line="" cpuline="" same=identical
  local med_rg=0 cpu_rg=0 med_ram=0 cpu_ram=0
  for tool in disk cache ram base rg gnu; do
    [[ -z "${walls[$tool]:-}" ]] && continue
    local m c
    m=$(echo "${walls[$tool]}" | tr ' ' '\n' | grep . | median)
    c=$(echo "${cpus[$tool]}" | tr ' ' '\n' | grep . | median)
    eval "med_$tool=$m; cpu_$tool=$c"
    line+=$(printf ' %s %7.1f' "$tool" "$(echo "$m / 1000" | bc -l)")
    cpuline+=$(printf ' %s %7.1f' "$tool" "$(echo "$c / 1000" | bc -l)")
  done
  for tool in disk cache; do
    clean "$out/$tool.txt" >"$out/$tool.sorted"
    cmp -s "$out/$tool.sorted" "$out/gnu.sorted" || same="DIFFERENT($tool: $(diff "$out/$tool.sorted" "$out/gnu.sorted" | grep -c '^[<>]' || true))"
  done
  if [[ $enrolled == 1 ]]; then
    clean "$out/ram.txt" | sed "s|^$ramname/|$name/|" >"$out/ram.sorted"
    cmp -s "$out/ram.sorted" "$out/gnu.sorted" || same="DIFFERENT(ram: $(diff "$out/ram.sorted" "$out/gnu.sorted" | grep -c '^[<>]' || true))"
  fi
  # Ratios to GNU grep (and rg when present): wall first, CPU after.
  ratios() {
    local of=$1 what=$2 wall cpu
    eval "wall=\$med_$of; cpu=\$cpu_$of"
    awk -v n="$what" -v w="$wall" -v c="$cpu" -v g="$med_gnu" -v gc="$cpu_gnu" -v r="$med_rg" -v rc="$cpu_rg" \
      'BEGIN { printf "%s/GNU %.2f (cpu %.2f)", n, w / g, c / gc; if (r > 0) printf "  %s/rg %.2f (cpu %.2f)", n, w / r, c / rc }'
  }
  local verdict
  verdict=$(awk -v d="$med_disk" -v g="$med_gnu" 'BEGIN { print (d < g) ? "goal met" : "goal MISSED" }')
  printf '  %-30s wall ms:%s  %s; %s lines\n' "$label" "$line" "$same" "$(wc -l <"$out/gnu.sorted")"
  printf '  %-30s  cpu ms:%s\n' "" "$cpuline"
  printf '  %-30s  %s  [%s: disk below 1.00x GNU]\n' "" "$(ratios disk disk)" "$verdict"
  if [[ ${rg_goal:-0} == 1 && $have_rg == 1 ]]; then
    printf '  %-30s  [%s: disk at most rg]\n' "" \
      "$(awk -v d="$med_disk" -v r="$med_rg" 'BEGIN { print (d <= r) ? "goal met" : "goal MISSED" }')"
  fi
  [[ -n "$base" ]] && printf '  %-30s  %s\n' "" "$(ratios base base)"
  [[ $enrolled == 1 ]] && printf '  %-30s  %s\n' "" "$(ratios ram RAM)"
  for tool in disk base gnu; do
    [[ -z "${walls[$tool]:-}" ]] && continue
    printf '  %-30s  rounds %-5s wall ms:' "" "$tool"
    for t in ${walls[$tool]}; do printf ' %.0f' "$(echo "$t / 1000" | bc -l)"; done
    echo
  done
  printf '  %-30s  cpu us per file: disk %.1f  ram %.1f  rg %.1f  gnu %.1f\n' "" \
    "$(echo "$cpu_disk / $files" | bc -l)" "$(echo "$cpu_ram / $files" | bc -l)" \
    "$(echo "$cpu_rg / $files" | bc -l)" "$(echo "$cpu_gnu / $files" | bc -l)"
  # mw's footer (on standard error) says where the bytes came from.
  grep -ah '^-- [0-9]* matching' "$out/disk.txt.err" | sed 's/^/      disk footer /' || true
  if [[ $enrolled == 1 ]]; then
    grep -ah '^-- [0-9]* matching' "$out/ram.txt.err" | sed 's/^/      RAM footer  /' || true
  fi
}

run_patterns() {
  if [[ $1 == small ]]; then
    run_case "literal -F -n 'taparu('" "" "$name" -F -n 'taparu('
    run_case "-i -n 'token taparu'" "" "$name" -i -n 'token taparu'
    run_case "alternation 'taparu\\(|anelsivo\\)'" "-E" "$name" -n 'taparu\(|anelsivo\)'
    run_case "-n -w '[A-Z]+_KASIVOLO'" "-E" "$name" -n -w '[A-Z]+_KASIVOLO'
    run_case "no hit 'zzqx_never'" "" "$name" -n 'zzqx_never'
    return
  fi
  run_case "literal -F -n pthread_mutex_timedlock" "" "$name" -F -n 'pthread_mutex_timedlock'
  run_case "-i -n 'o_nonblock'" "" "$name" -i -n 'o_nonblock'
  run_case "alternation 'memfd_create|posix_spawnp'" "-E" "$name" -n 'memfd_create|posix_spawnp'
  run_case "-n -w '[A-Z]+_NONBLOCK'" "-E" "$name" -n -w '[A-Z]+_NONBLOCK'
  run_case "no hit 'zzqx_never'" "" "$name" -n 'zzqx_never'
  # Every file read to its end (a count per file): no early stop at the
  # output cap, many lines through the engine.
  rg_goal=1 run_case "-c '[A-Z]{3,}_[0-9]+'" "-E" "$name" -c '[A-Z]{3,}_[0-9]+'
  # A class regex whose only literal is one byte: its lines are found by the
  # classes that stand side by side in every match (a capital, "_", a digit).
  # (Over ten copies its -n lines pass mw's 96 KiB cap, so they differ there.)
  rg_goal=1 run_case "-n -w '[A-Z]{3,}_[0-9]+'" "-E" "$name" -n -w '[A-Z]{3,}_[0-9]+'
  rg_goal=1 run_case "-c -w '[A-Z]{3,}_[0-9]+'" "-E" "$name" -c -w '[A-Z]{3,}_[0-9]+'
}

run_tree() {
  local tree=$1 kind=$2
  tree=$(cd "$tree" && pwd)
  local files bytes
  files=$(find "$tree" -type f -not -path '*/.*' | wc -l)
  bytes=$(find "$tree" -type f -not -path '*/.*' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  echo "tree $tree: $files files, $((bytes / 1024 / 1024)) MB"
  conf=$(mktemp -d /tmp/mw-grep-conf.XXXXXX)
  if [[ -n "$base" ]]; then
    baseconf=$(mktemp -d /tmp/mw-grep-baseconf.XXXXXX)
    "$base" --port "$((port + 1))" --conf "$baseconf" grep --no-cache --no-track -c zzzz_never_there "$tree" >/dev/null 2>&1 || true
  fi
  cd "$(dirname "$tree")"
  name=$(basename "$tree")
  enrolled=0
  mwgrep --no-cache --no-track -c zzzz_never_there "$name" >/dev/null 2>&1 || true
  if [[ $kind == copies && "${ENROL_COPIES:-0}" != 1 ]]; then
    find "$tree" -type f -not -path '*/.*' -print0 | xargs -0 cat >/dev/null 2>&1 || true
    run_patterns "$kind"
    stop_resident
    return
  fi
  # A copy to enrol, so the searched names differ from the disk tree's and
  # the disk runs are never served from the store.
  ramtree="$tree.enrolled"
  [[ -d "$ramtree" ]] || cp -a "$tree" "$ramtree"
  ramname=$(basename "$ramtree")
  cat $(find "$tree" "$ramtree" -type f -not -path '*/.*' | head -400000) >/dev/null 2>&1 || true
  local before after
  before=$(resident_rss_kb)
  local t0 t1
  t0=$(date +%s%N)
  # max=0: the enrolment refuses trees over its size limit (200 MB by
  # default), which the mixed corpus is; its answer says so and exits 1.
  local answer
  if ! answer=$("$mw" --port "$port" --conf "$conf" enroll "$ramtree" max=0 2>&1); then
    echo "  enrol refused: $answer"
    exit 1
  fi
  t1=$(date +%s%N)
  echo "  $(echo "$answer" | head -1)"
  echo "$answer" | grep -a 'NOT source controlled' | sed 's/^ */  /' || true
  enrolled=1
  after=$(resident_rss_kb)
  echo "  enrolled in $(((t1 - t0) / 1000000)) ms; resident RSS $((before / 1024)) MB -> $((after / 1024)) MB" \
    "(+$(((after - before) / 1024)) MB for $((bytes / 1024 / 1024)) MB: $(awk -v a="$after" -v b="$before" -v s="$bytes" 'BEGIN { printf "%.2f", (a - b) * 1024 / s }')x)"
  run_patterns "$kind"
  stop_resident
}

for n in $sizes; do
  [[ -d "$work/small$n" ]] || python3 "$here/make_tree.py" "$work/small$n" "$n"
  run_tree "$work/small$n" small
done
if [[ "$mixed" != 0 ]]; then
  [[ -d "$work/mixed$mixed" ]] || python3 "$here/make_tree.py" "$work/mixed$mixed" mixed "$mixed"
  run_tree "$work/mixed$mixed" mixed
fi
if [[ "${ALONE:-0}" != 0 ]]; then
  # The headers of /usr/include without NUL bytes, joined ALONE times into
  # one file, and a small file beside it (so names are shown, as GNU grep
  # shows them for a folder).
  if [[ ! -f "$work/alone$ALONE/joined.h" ]]; then
    mkdir -p "$work/alone$ALONE"
    python3 - "$work/alone$ALONE/joined.h" "$ALONE" <<'PY'
import os, sys
parts = []
for folder, dirs, names in os.walk("/usr/include"):
    dirs.sort()
    for name in sorted(names):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            data = open(path, "rb").read()
            if b"\0" not in data:
                parts.append(data if data.endswith(b"\n") else data + b"\n")
with open(sys.argv[1], "wb") as out:
    for _ in range(max(1, int(sys.argv[2]))):
        out.writelines(parts)
PY
    cp /usr/include/stdio.h "$work/alone$ALONE/small.h"
  fi
  run_tree "$work/alone$ALONE" copies
fi
if [[ "$copies" != 0 ]]; then
  [[ -d "$work/include$copies" ]] || python3 "$here/make_tree.py" "$work/include$copies" copies "$copies"
  run_tree "$work/include$copies" copies
fi
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
