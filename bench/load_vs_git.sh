#!/usr/bin/env bash
# One run, one machine: loading stores and the watcher's passes
# (bench_vcstore_load) against git on the same generated trees.
#   - 100,000 small files: first load (mirror copies written) and later load
#     against `git add -A` in a fresh repository;
#   - 2,000 files with 20 archived versions each: load against `git add -A`
#     of the same folder (working tree and mirror, the bytes the load reads);
#   - a quiet watcher pass over the 100,000 files against `git status` in the
#     committed repository (warm, median of 5);
#   - peak memory of a load against the bytes the store holds;
#   - the data root of the 100,000 files against the working tree and git's
#     repository after `git gc` (blocks on disk and bytes), and what an edit
#     and a revert of 1,000 files add to it.
#
# Usage: bench/load_vs_git.sh [path of bench_vcstore_load]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/bench_vcstore_load}
[ -x "$bench" ] || { echo "no benchmark at $bench (build first)" >&2; exit 1; }

trees=$(mktemp -d /tmp/mw_load_bench_XXXXXX)
trap 'rm -rf "$trees"' EXIT

# Generates the trees; the memory figure comes from a process of its own.
memory=$("$bench" --trees="$trees" --benchmark_filter='BM_LoadMemory' 2>/dev/null | grep '^BM_LoadMemory')

ms_of() {  # runs the command, prints its wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
fresh_repo() {
  rm -rf .git
  git init -q .
  git config user.email bench@example.invalid
  git config user.name bench
  git config commit.gpgsign false
  git config gc.auto 0  # no gc of its own in the background; the script runs one
}

cd "$trees/small/work"
fresh_repo
git_add_small=$(ms_of git add -A)
git commit -q -m base
git status >/dev/null  # the index's stat data is refreshed once
statuses=()
for _ in 1 2 3 4 5; do statuses+=("$(ms_of git status)"); done
git_status=$(printf '%s\n' "${statuses[@]}" | sort -n | sed -n 3p)
git gc -q
git_disk=$(du -s -B1 .git | cut -f1)
git_bytes=$(du -s -b .git | cut -f1)
rm -rf .git

cd "$trees/archived"
fresh_repo
git_add_archived=$(ms_of git add -A)
rm -rf .git

results=$("$bench" --trees="$trees" --benchmark_format=csv \
  --benchmark_filter='BM_LoadFirst|BM_Reload|BM_LoadArchived|BM_QuietPass|BM_FullComparisonPass' 2>/dev/null)
ms() { echo "$results" | grep "^\"$1" | cut -d, -f3 | cut -d. -f1; }
sizes=$("$bench" --trees="$trees" --benchmark_filter='BM_DataRootSize' 2>/dev/null | grep '^BM_DataRootSize')
counter() { echo "$sizes" | grep -o "$1=[0-9.]*[kMG]*" | cut -d= -f2; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }
printf '%-52s %8s %8s %s\n' "" "store" "git" "git/store"
printf '%-52s %6s ms %6s ms %s\n' "100,000 files, first load vs git add -A" "$(ms BM_LoadFirst)" "$git_add_small" \
  "$(ratio "$git_add_small" "$(ms BM_LoadFirst)")"
printf '%-52s %6s ms %6s ms %s\n' "100,000 files, later load vs git add -A" "$(ms BM_Reload)" "$git_add_small" \
  "$(ratio "$git_add_small" "$(ms BM_Reload)")"
printf '%-52s %6s ms %6s ms %s\n' "2,000 files x 20 archived versions vs git add -A" "$(ms BM_LoadArchived)" \
  "$git_add_archived" "$(ratio "$git_add_archived" "$(ms BM_LoadArchived)")"
printf '%-52s %6s ms %6s ms %s\n' "quiet watcher pass, 100,000 files vs git status" "$(ms BM_QuietPass)" "$git_status" \
  "$(ratio "$git_status" "$(ms BM_QuietPass)")"
printf '%-52s %6s ms\n' "full comparison pass (every byte read)" "$(ms BM_FullComparisonPass)"
echo "memory of one load (100,000 files): $(echo "$memory" | grep -o 'files=.*')"
printf '100,000 files on disk (MB, blocks / bytes): working tree %s / %s, data root after the first load %s / %s, git .git after gc %s / %s\n' \
  "$(counter tree_disk_MB)" "$(counter tree_MB)" "$(counter root_disk_MB)" "$(counter root_MB)" \
  "$(awk -v b="$git_disk" 'BEGIN { printf "%.1f", b / 1e6 }')" "$(awk -v b="$git_bytes" 'BEGIN { printf "%.1f", b / 1e6 }')"
printf 'disk per version of 1,000 files: an edit %s kB, a revert to the version before %s kB\n' \
  "$(counter edit_disk_KB)" "$(counter revert_disk_KB)"
