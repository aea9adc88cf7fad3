#!/usr/bin/env bash
# One run: what a Claude Code session start pays for the skills. With the
# nine shipped skills installed by mw claude-setup in a fresh HOME, each
# command is timed RUNS times (wall clock, one at a time) and its p50 and
# p90 printed:
#   mw skillify                     the program's emitter (the lean door)
#   mw-engine skillify              the same word in the whole program
#   python3 load_skills.py          python mode's loader
#   cat <its exact output>          the floor: a process that prints a file
#   whole hook, python mode         the settings.json command through sh -c
#   whole hook, mw mode             the ladder mrw_sessionstart.sh through sh -c
# Goal: mw skillify below Python's p50 and at most twice cat's.
#
# Usage: bench/skillify_hook.sh [path of mw] [runs, default 200]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mw=$(realpath "${1:-$here/../build/mw}")
engine=$(dirname "$mw")/mw-engine
runs=${2:-200}
[ -x "$mw" ] && [ -x "$engine" ] || { echo "no mw and mw-engine beside it at $mw (build first)" >&2; exit 1; }

work=$(mktemp -d /tmp/mw_skillify_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset CLAUDE_CONFIG_DIR
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
# No claude on PATH: the MCP step is BLOCKED, the files are what counts.
PATH=/usr/bin:/bin "$mw" claude-setup 2>/dev/null || true
hooks=$HOME/.claude/hooks
python_hook=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["hooks"]["SessionStart"][-1]["hooks"][0]["command"])' \
  "$HOME/.claude/settings.json")
# The interpreter the hook names (python3 on PATH may be a wrapper).
eval "set -- $python_hook"
python=$1
"$python" "$hooks/load_skills.py" >"$work/python-output.json"
echo mw >"$hooks/skillifier.mode"
PATH=/usr/bin:/bin "$mw" claude-setup 2>/dev/null || true
mw_hook="'$hooks/mrw_sessionstart.sh'"
# The ladder's first rung must answer: nothing below it may run.
sh -c "$mw_hook" | grep -q 'chain-loaded 9 module' || { echo "the mw-mode hook did not load the skills" >&2; exit 1; }

measure() {  # label, command...
  local label=$1 times=() start end
  shift
  "$@" >/dev/null  # warm the page cache
  for _ in $(seq 1 "$runs"); do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    times+=("$(( (${end/./} - ${start/./}) ))")
  done
  sort -n <<<"$(printf '%s\n' "${times[@]}")" >"$work/times"
  local p50 p90
  p50=$(sed -n "$(( (runs + 1) / 2 ))p" "$work/times")
  p90=$(sed -n "$(( (runs * 9 + 9) / 10 ))p" "$work/times")
  awk -v l="$label" -v a="$p50" -v b="$p90" 'BEGIN { printf "%-30s p50 %7.2f ms   p90 %7.2f ms\n", l, a / 1000, b / 1000 }' 
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $runs runs each; context $(wc -c <"$work/python-output.json") bytes"
measure "mw skillify" "$mw" skillify
measure "mw-engine skillify" "$engine" skillify
measure "python3 load_skills.py" "$python" "$hooks/load_skills.py"
measure "cat of its output" cat "$work/python-output.json"
measure "whole hook, python mode" sh -c "$python_hook"
measure "whole hook, mw mode" sh -c "$mw_hook"
