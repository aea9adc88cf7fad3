// The persistent-bot loader's extra file, bootchooser.sh: a timed chooser
// that owns the terminal countdown and only reports a choice. Installed
// beside the skill's SKILL.md by the setup (0755).
#include "configurator/catalogue.h"

extern const char kBootChooserScript[] = R"sh(#!/bin/bash
# bootchooser.sh - the persistent-bot loader's timed chooser. It owns the
# terminal countdown and only reports a choice: it never loads, restores or
# runs anything.
#
# Options (--name value; a flag followed by another flag or by nothing is
# true):
#   --mode menu|confirm        (menu)
#   --prompt TEXT
#   --options "id:label;hint,id:label"   --options-file FILE (JSON array of
#                              {"id","label","hint"})
#   --default ID  --on-timeout ID  --on-key ID
#   --timeout SECONDS          (10; 0 or less: the default at once)
#   --cancel-key any|KEYS      (any; a comma list of characters or the names
#                              enter, esc, space, tab, up, down)
#   --format text|json         (text)   --emit stdout|file   (stdout)
#   --no-tty default|error|prompt      (default)
# The verdict: the chosen id alone; with --format json one line
# {"chosen","reason","elapsed_ms"}; with --emit file the object
# {"chosen","reason","ts","ttl_ms"} in $HOME/.Marrowin/bots/.bootchoice.
# Reasons: selection, keypress, timeout, no-tty. Exit 0; 2 for bad options,
# 3 for --no-tty error without a terminal.
set -u

mode=menu prompt='' options='' options_file='' default_id='' on_timeout='' on_key=''
timeout=10 cancel_key=any format=text emit=stdout no_tty=default
ids=() labels=() hints=()

fail() { printf 'bootchooser: %s\n' "$1" >&2; exit "$2"; }
now_ms() { local us=${EPOCHREALTIME/[.,]/}; echo $((10#$us / 1000)); }
start_ms=$(now_ms)

while [ $# -gt 0 ]; do
  case "$1" in
    --?*) name=${1#--} ;;
    *) shift; continue ;;
  esac
  if [ $# -ge 2 ] && [ "${2#--}" = "$2" ]; then value=$2; shift 2; else value=true; shift; fi
  case "$name" in
    mode) mode=$value ;;
    prompt) prompt=$value ;;
    options) options=$value ;;
    options-file) options_file=$value ;;
    default) default_id=$value ;;
    on-timeout) on_timeout=$value ;;
    on-key) on_key=$value ;;
    timeout) timeout=$value ;;
    cancel-key) cancel_key=$value ;;
    format) format=$value ;;
    emit) emit=$value ;;
    no-tty) no_tty=$value ;;
  esac
done

[[ $timeout =~ ^-?[0-9]+(\.[0-9]+)?$ ]] || fail "bad --timeout" 2

json_text() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\r'/\\r}
  s=${s//$'\t'/\\t}
  printf '%s' "$s"
}

json_unescape() {
  local s=$1
  s=${s//\\n/$'\n'}
  s=${s//\\t/$'\t'}
  s=${s//\\\"/\"}
  s=${s//\\\\/\\}
  printf '%s' "$s"
}

add_option() { ids+=("$1"); labels+=("${2:-$1}"); hints+=("${3:-}"); }

if [ -n "$options_file" ]; then
  [ -f "$options_file" ] && [ -r "$options_file" ] || fail "cannot read --options-file" 2
  content=$(<"$options_file") || fail "cannot read --options-file" 2
  content=${content//$'\n'/ }
  string='"((\\.|[^"\\])*)"'
  while [[ $content =~ \{([^{}]*)\} ]]; do
    object=${BASH_REMATCH[1]}
    content=${content#*"${BASH_REMATCH[0]}"}
    id='' label='' hint=''
    [[ $object =~ \"id\"[[:space:]]*:[[:space:]]*$string ]] && id=$(json_unescape "${BASH_REMATCH[1]}")
    [[ $object =~ \"label\"[[:space:]]*:[[:space:]]*$string ]] && label=$(json_unescape "${BASH_REMATCH[1]}")
    [[ $object =~ \"hint\"[[:space:]]*:[[:space:]]*$string ]] && hint=$(json_unescape "${BASH_REMATCH[1]}")
    [ -n "$id" ] && add_option "$id" "$label" "$hint"
  done
elif [ -n "$options" ] && [ "$options" != true ]; then
  IFS=',' read -r -a items <<<"$options"
  for item in "${items[@]}"; do
    [ -n "$item" ] || continue
    hint=''
    case "$item" in *';'*) hint=${item#*;}; item=${item%%;*} ;; esac
    case "$item" in
      *:*) add_option "${item%%:*}" "${item#*:}" "$hint" ;;
      *) add_option "$item" "$item" "$hint" ;;
    esac
  done
fi

if [ "$mode" = confirm ]; then
  chosen_default=$on_timeout
else
  mode=menu
  [ ${#ids[@]} -gt 0 ] || fail "menu mode needs --options" 2
  chosen_default=${default_id:-${ids[0]}}
fi
[ -n "$chosen_default" ] && [ "$chosen_default" != true ] || fail "no default (need --default / --on-timeout)" 2
[ -n "$on_key" ] && [ "$on_key" != true ] || on_key=$chosen_default

verdict() {
  local chosen=$1 reason=$2 now
  now=$(now_ms)
  if [ "$emit" = file ]; then
    local folder="$HOME/.Marrowin/bots"
    mkdir -p "$folder" || exit 1
    printf '{"chosen":"%s","reason":"%s","ts":%s,"ttl_ms":30000}' "$(json_text "$chosen")" "$reason" "$now" \
      >"$folder/.bootchoice.$$" && mv -f "$folder/.bootchoice.$$" "$folder/.bootchoice" || exit 1
  elif [ "$format" = json ]; then
    printf '{"chosen":"%s","reason":"%s","elapsed_ms":%s}\n' "$(json_text "$chosen")" "$reason" \
      $((now - start_ms))
  else
    printf '%s\n' "$chosen"
  fi
  exit 0
}

# The option a key (or a typed answer) names: a digit 1-9 within the list,
# or text that begins exactly one id (letter case ignored); "" otherwise.
option_for_key() {
  local key=$1 i match='' count=0
  if [[ $key =~ ^[1-9]$ ]] && [ "$key" -le ${#ids[@]} ]; then
    printf '%s' "${ids[key - 1]}"
    return
  fi
  [[ $key =~ ^[[:alnum:]_.-]+$ ]] && [[ ! $key =~ ^(enter|esc|space|tab|up|down)$ ]] || return
  for i in "${!ids[@]}"; do
    if [[ ${ids[i],,} == "${key,,}"* ]]; then match=${ids[i]}; count=$((count + 1)); fi
  done
  [ $count -eq 1 ] && printf '%s' "$match"
}

if [ ! -t 0 ]; then
  case "$no_tty" in
    error) fail "no interactive console" 3 ;;
    prompt)
      printf '%s [%s] ' "$prompt" "$chosen_default" >&2
      answer=''
      IFS= read -r answer || true
      [ -z "$answer" ] && verdict "$chosen_default" selection
      for id in "${ids[@]}"; do [ "$answer" = "$id" ] && verdict "$id" selection; done
      picked=$(option_for_key "$answer")
      verdict "${picked:-$chosen_default}" selection ;;
    *) verdict "$chosen_default" no-tty ;;
  esac
fi

[[ $timeout =~ ^- ]] || [[ $timeout =~ ^0+(\.0+)?$ ]] && verdict "$chosen_default" timeout

# One key: a character, or enter, esc, up, down, space, tab.
read_key() {
  local wait=$1 k rest
  key=''
  IFS= read -rsn1 -d '' -t "$wait" k || return 1
  case "$k" in
    $'\n' | $'\r') key=enter ;;
    ' ') key=space ;;
    $'\t') key=tab ;;
    $'\e')
      rest=''
      IFS= read -rsn2 -d '' -t 0.05 rest || true
      case "$rest" in
        '[A' | 'OA') key=up ;;
        '[B' | 'OB') key=down ;;
        *) key=esc ;;
      esac ;;
    *) key=$k ;;
  esac
  return 0
}

is_cancel_key() {
  [ "$cancel_key" = any ] || [ "$cancel_key" = true ] && return 0
  local item
  IFS=',' read -r -a cancel_items <<<"$cancel_key"
  for item in "${cancel_items[@]}"; do
    [ "$item" = escape ] && item=esc
    [ "$item" = "$1" ] && return 0
  done
  return 1
}

drawn=0
draw() {
  local seconds=$1 highlight=$2 lines=() i mark line
  [ -n "$prompt" ] && lines+=("$prompt")
  if [ "$mode" = menu ]; then
    for i in "${!ids[@]}"; do
      mark='  '
      [ "$i" = "$highlight" ] && mark='> '
      line="  $mark$((i + 1))) ${labels[i]}"
      [ "${ids[i]}" = "$chosen_default" ] && line+=" [default]"
      [ -n "${hints[i]}" ] && line+="  - ${hints[i]}"
      lines+=("$line")
    done
    if [ -n "$seconds" ]; then
      lines+=("  (${seconds}s left - press a key to choose | Enter = default)")
    else
      lines+=("  (Up/Down to move, Enter to choose, Esc = default)")
    fi
  else
    lines+=("  (auto in ${seconds}s - press any key to go from here)")
  fi
  [ "$drawn" -gt 0 ] && printf '\033[%dA' "$drawn" >&2
  for line in "${lines[@]}"; do printf '\r\033[2K%s\n' "$line" >&2; done
  drawn=${#lines[@]}
}

default_index=0
for i in "${!ids[@]}"; do [ "${ids[i]}" = "$chosen_default" ] && default_index=$i && break; done

whole=${timeout%%.*}
fraction=${timeout#"$whole"}
fraction=${fraction#.}000
deadline=$((start_ms + 10#$whole * 1000 + 10#${fraction:0:3}))
while :; do
  left=$((deadline - $(now_ms)))
  [ $left -le 0 ] && verdict "$chosen_default" timeout
  draw $(((left + 999) / 1000)) -1
  read_key 0.1 || continue
  is_cancel_key "$key" || continue
  [ "$mode" = confirm ] && verdict "$on_key" keypress
  case "$key" in
    enter | esc) verdict "$chosen_default" keypress ;;
  esac
  picked=$(option_for_key "$key")
  [ -n "$picked" ] && verdict "$picked" keypress
  break
done

# Selection mode: the timer is off; the default is highlighted.
highlight=$default_index
while :; do
  draw '' "$highlight"
  read_key 3600 || continue
  case "$key" in
    up) highlight=$(((highlight - 1 + ${#ids[@]}) % ${#ids[@]})) ;;
    down) highlight=$(((highlight + 1) % ${#ids[@]})) ;;
    enter) verdict "${ids[highlight]}" selection ;;
    esc) verdict "$chosen_default" selection ;;
    *)
      picked=$(option_for_key "$key")
      [ -n "$picked" ] && verdict "$picked" selection ;;
  esac
done
)sh";
