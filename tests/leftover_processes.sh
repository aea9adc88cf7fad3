#!/usr/bin/env bash
# Runs after every other test (a ctest fixture cleanup) and fails, naming
# them, when a process that a test started is still running: every test
# runs with the entry given here in its environment, and so does every
# process it starts that keeps its environment. Such processes get a few
# seconds to finish ending, then are listed and killed, so that the next
# run starts clean.
# Usage: leftover_processes.sh NAME=VALUE
set -u
mark=$1
wait_seconds=10

# The live processes whose environment holds the entry (a zombie's
# environment reads empty).
marked() {
  grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null | while read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$$" ] && echo "$pid"
  done
}

left=$(marked)
for ((i = 0; i < wait_seconds * 10 && ${#left} > 0; ++i)); do
  sleep 0.1
  left=$(marked)
done
if [ -z "$left" ]; then
  echo "no process started by a test is left"
  exit 0
fi
echo "processes started by tests are still running after ${wait_seconds} s:"
# shellcheck disable=SC2086
ps -o pid=,ppid=,pgid=,sid=,etime=,args= -p $(echo $left | tr ' ' ',')
# shellcheck disable=SC2086
kill -KILL $left 2>/dev/null
exit 1
