#!/usr/bin/env bash
# Measures `git add f && git commit -q` of a changed 4 KiB file in a git
# repository of 10,000 files of 4 KiB (100 folders of 100), the same tree and
# the same change as bench/vcstore_checkin.cpp, and then runs that benchmark,
# so both figures come from one run on one machine.
#
# Usage: bench/git_checkin.sh [saves] [path of bench_vcstore_checkin]
#   saves      number of measured commits (default 200, as the benchmark)
#   benchmark  default: build/bench/bench_vcstore_checkin beside this script;
#              skipped when it does not exist.
set -euo pipefail
saves=${1:-200}
here=$(cd "$(dirname "$0")" && pwd)
bench=${2:-$here/../build/bench/bench_vcstore_checkin}

repo=$(mktemp -d /tmp/mw_git_bench_XXXXXX)
trap 'rm -rf "$repo"' EXIT

filler=$(printf 'the quick brown fox jumps over the lazy dog 0123456789\n%.0s' $(seq 1 80))
# 4 KiB: a first line naming the revision, then filler, cut to 4095 bytes and a LF.
content() {
  local text
  text="revision $2 of file $1"$'\n'"$filler"
  printf '%s\n' "${text:0:4095}"
}

cd "$repo"
git init -q .
git config user.email bench@example.invalid
git config user.name bench
git config commit.gpgsign false
for d in $(seq 0 99); do
  mkdir "d$d"
  for f in $(seq 0 99); do
    content $((d * 100 + f)) 0 > "d$d/f$f.txt"
  done
done
git add -A
git commit -q -m "10,000 files"

target=d43/f21.txt   # file 4321, as in the benchmark
total_ns=0
samples=()
for i in $(seq 1 "$saves"); do
  content 4321 "$i" > "$target"
  start=$(date +%s%N)
  git add "$target" && git commit -q -m "save $i"
  end=$(date +%s%N)
  samples+=($(( (end - start) / 1000 )))
  total_ns=$((total_ns + end - start))
done
sorted=$(printf '%s\n' "${samples[@]}" | sort -n)
median=$(echo "$sorted" | sed -n "$(( (saves + 1) / 2 ))p")
mean=$(( total_ns / saves / 1000 ))
echo "git add f && git commit -q: $saves saves, mean ${mean} us, median ${median} us per save"

if [ -x "$bench" ]; then
  out=$("$bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_CheckInChangedFile')
  store_us=$(echo "$out" | cut -d, -f3 | cut -d. -f1)
  echo "vcstore check-in (durable): mean ${store_us} us per save"
  if [ "${store_us:-0}" -gt 0 ]; then
    echo "ratio git / vcstore: $(awk -v g="$mean" -v s="$store_us" 'BEGIN { printf "%.1f", g / s }')x"
  fi
fi
