#!/usr/bin/env bash
# Fails when the lean front door (mw) takes from the subsystems' archives an
# object that is not one of its own files: its link map says which archive
# member each reference brought in and why. A door object is a batch of the
# door's files ("unity_door_<n>") or a file compiled alone that the door's
# list names. For every other member that a door object (or client_main)
# reached, one line names the call and the file defining it, to add to the
# list in cli/CMakeLists.txt (mw_door_sources) or to drop from the door.
# Members that such a member reached in turn are not named: they go with it.
# Usage: door_objects.sh MAP DOOR_LIST BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
map=$1 list=$2 build=$3 source=$4
[ -s "$map" ] || { echo "no link map of the door at $map (build mw first)"; exit 1; }

# Each line: member<TAB>referrer<TAB>symbol, for members of the project's
# archives (their path inside the build names the folder: cli/libmw_cli.a).
pulls() {
  awk '
    /^Archive member included to satisfy reference by file/ { on = 1; next }
    on && /^$/ { if (seen) exit; next }
    on {
      seen = 1
      if ($0 !~ /^[ \t]/) { member = $1; sub(/^[^ \t]+[ \t]*/, ""); if ($0 == "") next }
      sub(/^[ \t]+/, "")
      referrer = $1
      symbol = substr($0, length(referrer) + 2)
      sub(/^\(/, "", symbol); sub(/\)$/, "", symbol)
      if (member ~ /\/?libmw_[^\/]*\.a\(/) print member "\t" referrer "\t" symbol
    }' "$map"
}

# The source files an object holds, as paths from the source folder.
sources_of() {
  local object=$1 archive member folder target
  if [[ $object != *"("* ]]; then
    # The door's own main object: cli/CMakeFiles/mw.dir/client_main.cpp.o
    folder=${object%%/CMakeFiles/*}
    member=${object##*/}
    echo "$folder/${member%.o}"
    return
  fi
  archive=${object%%(*} member=${object#*(}
  member=${member%)}
  folder=$(dirname "$archive")
  target=$(basename "$archive" .a)
  target=${target#lib}
  if [[ $member == unity_*_cxx.cxx.o ]]; then
    sed -n 's|^#include "'"$source"'/\(.*\)"$|\1|p' "$build/$folder/CMakeFiles/$target.dir/Unity/${member%.o}"
  else
    echo "$folder/${member%.o}"
  fi
}

is_door() {
  local object=$1 file
  [[ $object != *"("* ]] && return 0
  [[ $object == *"(unity_door_"* ]] && return 0
  [[ $object == *"(unity_"* ]] && return 1
  file=$(sources_of "$object")
  grep -qxF -- "$file" "$list"
}

# The bare name of a symbol the map prints: RunFsmkVerb for
# "RunFsmkVerb(Console&, ...)", EpochSeconds for "platform::EpochSeconds()".
bare_name() {
  local name=$1
  name=${name#vtable for }
  name=${name#typeinfo for }
  name=${name%%(*}
  name=${name//\[abi:cxx11\]/}
  echo "${name##*::}"
}

# Of the files given, those with a line that matches the pattern; all of
# them when none has.
files_matching() {
  local pattern=$1 found=() IFS=' '
  shift
  for file in "$@"; do
    if grep -qE -- "$pattern" "$source/$file" 2>/dev/null; then found+=("$file"); fi
  done
  if [ ${#found[@]} -eq 0 ]; then found=("$@"); fi
  echo "${found[*]}"
}

# std::string as the sources spell it.
short_names() { sed 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g'; }

taken=$(pulls | short_names)
if [ -z "$taken" ]; then
  echo "$map names no member of the project's archives: not the GNU linker's map of the door?"
  exit 1
fi
status=0 named=0
while IFS=$'\t' read -r member referrer symbol; do
  is_door "$member" && continue
  status=1
  is_door "$referrer" || continue
  named=1
  name=$(bare_name "$symbol")
  mapfile -t batch < <(sources_of "$member")
  mapfile -t callers < <(sources_of "$referrer")
  # A definition starts at the left margin and does not end in ';'.
  files=$(files_matching "^[A-Za-z_].*\\b${name}\\b[^;]*\$" "${batch[@]}")
  from=$(files_matching "\\b${name}\\b" "${callers[@]}")
  echo "the door grew by ${member}: ${symbol} (defined in ${files}) is called from ${from}:" \
       "add ${files} to mw_door_sources in cli/CMakeLists.txt, or drop the call"
done <<<"$taken"
if [ $status -ne 0 ] && [ $named -eq 0 ]; then
  echo "the door takes archive members that are not its files; see the head of $map"
fi
exit $status
