#!/usr/bin/env bash
# Times grep through a resident against single-threaded ripgrep and GNU grep
# over one tree, warm page cache, one run each, and checks that the matching
# lines agree with GNU grep's once sorted (the footer dropped).
#   searches: -n -w '[A-Z]+_SUSPEND', -F -n a literal, -i -n a word
#   mw runs:  --no-cache (disk), cached (a second run with the cache on),
#             and enrolled (the tree enrolled, searched from RAM) when asked
# Usage: bench/grep_vs_rg.sh [TREE] [path to mw]
#   TREE defaults to an unpacked linux-source-6.1 when given, else /usr/include.
#   ENROLL=1 also enrols the tree (needs RAM for the whole tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-/usr/include}
mw=${2:-$root/build/mw}
port=${PORT:-18917}
conf=$(mktemp -d /tmp/mw-grep-bench.XXXXXX)
out=$(mktemp -d /tmp/mw-grep-out.XXXXXX)
cleanup() {
  if [[ -s "$conf/config/shutdown.token" ]]; then
    curl -s -o /dev/null -X POST -H "X-Mrw-Control: $(cat "$conf/config/shutdown.token")" \
      "http://127.0.0.1:$port/shutdown" || true
  fi
  rm -rf "$conf" "$out"
}
trap cleanup EXIT

tree=$(cd "$tree" && pwd)
cd "$(dirname "$tree")"
name=$(basename "$tree")
echo "tree: $tree ($(find "$tree" -type f -not -path '*/.*' | wc -l) files," \
  "$(du -sh --exclude='.*' "$tree" | cut -f1))"

# Seconds of wall time of one command, its standard output to a file.
timed() {
  local file=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >"$file" 2>/dev/null || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

mwgrep() { "$mw" --port "$port" --conf "$conf" grep "$@"; }

# Warm the page cache and start the resident.
cat $(find "$tree" -type f -not -path '*/.*' | head -100000) >/dev/null 2>&1 || true
mwgrep --no-cache -c zzzz_never_there "$name" >/dev/null 2>&1 || true

run_case() {
  local label=$1 gnuflag=$2
  shift 2
  local t_mw t_cached t_rg t_gnu
  t_mw=$(timed "$out/mw.txt" mwgrep --no-cache --no-track "$@" "$name")
  mwgrep --cache --no-track "$@" "$name" >/dev/null 2>&1 || true
  t_cached=$(timed "$out/mwc.txt" mwgrep --cache --no-track "$@" "$name")
  t_rg=$(timed "$out/rg.txt" rg -j1 --no-ignore --no-heading --with-filename "$@" "$name")
  t_gnu=$(timed "$out/gnu.txt" env LC_ALL=C grep -rnI"$gnuflag" --exclude='.*' --exclude-dir='.*' "$@" "$name")
  local footer same
  footer=$(grep -a '^-- [0-9]* matching' "$out/mw.txt" || true)
  { grep -av -e '^-- ' -e '^\[output truncated' "$out/mw.txt" || true; } | sort >"$out/mw.sorted"
  sort "$out/gnu.txt" >"$out/gnu.sorted"
  if cmp -s "$out/mw.sorted" "$out/gnu.sorted"; then same=identical; else same="DIFFERENT ($(diff "$out/mw.sorted" "$out/gnu.sorted" | grep -c '^[<>]' || true) lines)"; fi
  printf '%-34s mw %6ss  mw cached %6ss  rg -j1 %6ss  GNU grep %6ss  vs GNU: %s\n' \
    "$label" "$t_mw" "$t_cached" "$t_rg" "$t_gnu" "$same"
  echo "    $footer"
}

run_case "-n -w '[A-Z]+_SUSPEND'" P -n -w '[A-Z]+_SUSPEND'
run_case "-F -n 'spin_lock_irqsave(&dev'" F -F -n 'spin_lock_irqsave(&dev'
run_case "-i -n 'suspend_noirq'" P -i -n suspend_noirq

if [[ "${ENROLL:-0}" == 1 ]]; then
  "$mw" --port "$port" --conf "$conf" enroll "$tree" >/dev/null
  for pattern in '[A-Z]+_SUSPEND'; do
    t=$(timed "$out/enr.txt" mwgrep --no-track -n -w "$pattern" "$name")
    echo "enrolled -n -w '$pattern': $t s   $(grep -a '^-- [0-9]* matching' "$out/enr.txt")"
  done
fi
