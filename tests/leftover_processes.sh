#!/usr/bin/env bash
# Runs after every other test (a ctest fixture cleanup) and fails, naming
# them, when a process that a test started is still running: every test
# runs with the entry given here in its environment, and so does every
# process it starts that keeps its environment. Such processes get a few
# seconds to finish ending, then are listed and killed, so that the next
# run starts clean. The same for the cgroup folders of residents that are
# gone ("Marrowin-<pid>-<start>"), which their guard or the next start
# removes: those left are listed, ended and removed. A test never touches
# what it did not start: a folder is judged as the product's own sweep
# judges it (no process has the pid and start of its name, and no guard
# holds its flock), or it holds a process that carries the entry. A
# resident of this account in another pid namespace names its cgroup with
# the pids it sees there, which say nothing here; its guard still holds it.
# Usage: leftover_processes.sh NAME=VALUE [FOLDER...]
#   FOLDER: look for such cgroups only below these (a test of this script
#   gives a cgroup of its own), not in every cgroup hierarchy.
set -u
mark=$1
shift
places=("$@")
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

# The cgroup mounts a resident makes its folder in: cgroup2, the v1 freezer.
cgroup_mounts() {
  awk '{ split($0, halves, " - "); split(halves[2], right, " ");
         if (right[1] == "cgroup2" || (right[1] == "cgroup" && right[3] ~ /(^|,)freezer(,|$)/)) print $5 }' \
    /proc/self/mountinfo
}

# Where to look: the folders given, else every such mount.
cgroup_places() {
  if [ ${#places[@]} -gt 0 ]; then printf '%s\n' "${places[@]}"; else cgroup_mounts; fi
}

# Whether a process in the folder or below it carries the entry.
holds_marked() {
  local pid
  for pid in $(find "$1" -name cgroup.procs -exec cat {} + 2>/dev/null); do
    grep -qzxF -- "$mark" "/proc/$pid/environ" 2>/dev/null && return 0
  done
  return 1
}

# The start time of a running process (the 22nd field of its stat); empty
# when it is gone or a zombie.
start_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null)
  # After the name in parentheses: state, then the start is the 20th field.
  # shellcheck disable=SC2086
  set -- ${stat##*) }
  [ -n "$stat" ] && [ "$1" != Z ] && echo "${20}"
}

# Whether a member of the cgroup has the pid in its innermost pid namespace
# (the last of its NSpid) and the start: a resident in a pid namespace of
# its own names its folder with its pid there.
holds_resident() {
  local member nspid
  while read -r member; do
    nspid=$(sed -n 's/^NSpid:[[:space:]]*//p' "/proc/$member/status" 2>/dev/null)
    [ "${nspid##*[[:space:]]}" = "$2" ] && [ "$(start_of "$member")" = "$3" ] && return 0
  done < <(cat "$1/cgroup.procs" 2>/dev/null)
  return 1
}

# The folders of residents that are gone: no running process has the pid
# and start time of the name (in the host's pid namespace, or in a
# member's own: a resident in a pid namespace names its folder with its
# pid there), and either no guard holds the folder (the product's own
# sweep takes its flock the same way: exclusive, without waiting) or a
# process in it carries the entry.
gone_cgroups() {
  cgroup_places | while read -r place; do
    find "$place" -mindepth 1 -maxdepth 8 -type d -name 'Marrowin-*-*' 2>/dev/null | while read -r folder; do
      # A test's own folder ("MwTest-<pid>-<n>") below the place holds what
      # the test made on purpose, folders named after dead residents among
      # them, and the test ends it itself: passed over while that test
      # runs, in this run or in another one on this machine.
      below=${folder#"$place"}
      case $below in
        */MwTest-*/*)
          tester=${below#*/MwTest-}
          [ -d "/proc/${tester%%-*}" ] && continue
          ;;
      esac
      echo "$folder"
    done
  done | while read -r folder; do
    name=${folder##*/}
    rest=${name#Marrowin-}
    pid=${rest%%-*}
    start=${rest#*-}
    if [ "$(start_of "$pid")" = "$start" ] || holds_resident "$folder" "$pid" "$start"; then continue; fi
    if flock -n -x "$folder" true 2>/dev/null || holds_marked "$folder"; then echo "$folder"; fi
  done
}

# Ends what is in the folder (and below it) and removes them.
end_cgroup() {
  local folder=$1
  if [ -e "$folder/cgroup.kill" ]; then
    echo 1 >"$folder/cgroup.kill"
  elif [ -e "$folder/freezer.state" ]; then
    echo FROZEN >"$folder/freezer.state"
    find "$folder" -name cgroup.procs -exec cat {} + | while read -r pid; do kill -KILL "$pid" 2>/dev/null; done
    echo THAWED >"$folder/freezer.state"
  fi
  for ((i = 0; i < 50; ++i)); do
    find "$folder" -depth -type d -exec rmdir {} + 2>/dev/null
    [ -e "$folder" ] || return
    sleep 0.1
  done
}

status=0
left=$(marked)
for ((i = 0; i < wait_seconds * 10 && ${#left} > 0; ++i)); do
  sleep 0.1
  left=$(marked)
done
if [ -z "$left" ]; then
  echo "no process started by a test is left"
else
  echo "processes started by tests are still running after ${wait_seconds} s:"
  # shellcheck disable=SC2086
  ps -o pid=,ppid=,pgid=,sid=,etime=,args= -p $(echo $left | tr ' ' ',')
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null
  status=1
fi

# A look over the hierarchies takes a while on a busy machine: the wait is
# counted in seconds, not looks.
cgroups=$(gone_cgroups)
until_seconds=$((SECONDS + wait_seconds))
while [ -n "$cgroups" ] && [ "$SECONDS" -lt "$until_seconds" ]; do
  sleep 0.2
  cgroups=$(gone_cgroups)
done
if [ -z "$cgroups" ]; then
  echo "no cgroup of a resident that is gone is left"
else
  echo "cgroups of residents that are gone are still there after ${wait_seconds} s:"
  for folder in $cgroups; do
    echo "$folder: $(find "$folder" -name cgroup.procs -exec cat {} + | wc -l) processes"
    end_cgroup "$folder"
  done
  status=1
fi
exit $status
