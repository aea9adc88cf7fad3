#!/usr/bin/env bash
# Opening a large memory context in a fresh mw process, paired with a peer
# mw (another build) and with an FTS5 build of the same memos in sqlite3, one
# transaction, through its shell and through Python's sqlite3 module.
# The corpus comes from bench_memory_corpus (100,000 memos of ~32 words, a
# Zipf draw over 20,000 generated nouns; with --prose notes of 20 to 40 words
# of the machine's own manual pages, documentation and source comments under
# 30,000 topics, a real vocabulary the thesaurus knows) in a temporary folder
# removed at exit. One open is `mw --port 0 --conf ROOT 'memory.keyword ...'`: the
# context is read and indexed, the answer waits for the thesaurus to take
# the context's words, and the process saves the thesaurus and exits.
#   - cold: the first open of a fresh data root (the thesaurus learns every
#     word); warm: the second (the thesaurus's cache holds them already);
#   - RSS: the warm open's peak RSS minus that of the same command on an
#     empty data root, against the journal's size (and the cold open's
#     likewise: it learns the words, so its thesaurus peaks higher);
#   - trace log: _roget/abstract-words.log (and its old generation) after
#     --opens opens of one data root, against the cap (4 MiB unless the
#     data root's settings say otherwise); the peer is opened --peer-opens
#     times only, as an unbounded log grows by the size of the context's
#     words at every open.
# Runs alternate ours/peer (each pair starts with the other one), every
# figure is a median and is printed with the load of its moment.
#
# Usage: bench/memory_open_paired.sh OURS_MW PEER_MW [--memos=N] [--pairs=N]
#          [--opens=N] [--peer-opens=N] [--corpus-tool=PATH] [--prose] [--seed=N] [--topics=N]
#          [--cpus=LIST]   (the cores the opens and sqlite3 run on; 2-7)
set -euo pipefail
[ $# -ge 2 ] || { sed -n 2,26p "$0" >&2; exit 2; }
ours=$(realpath "$1") peer=$(realpath "$2")
shift 2
memos=100000 pairs=5 opens=20 peer_opens=2 corpus_args=() cpus=2-7
tool=$(dirname "$ours")/bench/bench_memory_corpus
for arg in "$@"; do
  case $arg in
    --memos=*) memos=${arg#*=} ;;
    --pairs=*) pairs=${arg#*=} ;;
    --opens=*) opens=${arg#*=} ;;
    --peer-opens=*) peer_opens=${arg#*=} ;;
    --corpus-tool=*) tool=${arg#*=} ;;
    --cpus=*) cpus=${arg#*=} ;;
    --prose | --seed=* | --topics=*) corpus_args+=("$arg") ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done
[ -x "$tool" ] || { echo "no corpus tool at $tool (ninja -C build-rel bench_memory_corpus)" >&2; exit 1; }
cap=$((4 * 1024 * 1024))

work=$(mktemp -d /tmp/mw_memory_open_XXXXXX)
trap 'rm -rf "$work"' EXIT
"$tool" --root="$work/corpus" --memos="$memos" "${corpus_args[@]}"
journal=$(stat -c %s "$work/corpus/.contexts/corpus/data.mem")
# The longest word of the first memo: the answer is a real one.
word=$(grep -m1 -o "INSERT INTO m VALUES('[^']*','[^']*" "$work/corpus/fts.sql" | sed 's/.*,.//' | tr 'A-Z' 'a-z' |
  grep -o '[a-z]\+' | awk '{ if (length($0) > length(w)) w = $0 } END { print w }')
query="memory.keyword b, corpus, $word"
mkdir -p "$work/empty"

load() { cut -d' ' -f1 /proc/loadavg; }
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores; load at start $(cut -d' ' -f1-3 /proc/loadavg); query word '$word'" >&2
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

# open BIN ROOT -> "wall_ms peak_rss_kb"
open() {
  local start end
  start=$(date +%s%N)
  # -q: the empty root's open fails (no such context), and time's note of
  # the exit status would stand before the figure in the file.
  taskset -c "$cpus" /usr/bin/time -q -f %M -o "$work/rss" "$1" --port 0 --conf "$2" "$query" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(cat "$work/rss")"
}
fts() {  # the build less an empty sqlite3 run
  local db=$work/fts.db start mid end
  rm -f "$db"
  start=$(date +%s%N)
  taskset -c "$cpus" sqlite3 "$work/empty.db" 'select 1;' >/dev/null
  mid=$(date +%s%N)
  taskset -c "$cpus" sqlite3 "$db" ".read $work/corpus/fts.sql" >/dev/null
  end=$(date +%s%N)
  rm -f "$db"
  echo $(( (end - mid) - (mid - start) ))
}
# The same build through Python's sqlite3 module (the same script: one
# transaction), less Python's start with the module loaded.
ftspy() {
  local db=$work/fts-py.db start mid end
  rm -f "$db"
  start=$(date +%s%N)
  taskset -c "$cpus" python3 -c 'import sqlite3' >/dev/null
  mid=$(date +%s%N)
  taskset -c "$cpus" python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.executescript(open(sys.argv[2], encoding="utf-8").read())
db.close()' "$db" "$work/corpus/fts.sql" >/dev/null
  end=$(date +%s%N)
  rm -f "$db"
  echo $(( (end - mid) - (mid - start) ))
}

declare -A cold warm rss coldrss base last
ftsms=()
pyms=()
loads=()
for ((p = 0; p < pairs; p++)); do
  if ((p % 2 == 0)); then order="ours peer"; else order="peer ours"; fi
  for who in $order; do
    bin=$ours
    [ "$who" = peer ] && bin=$peer
    root=$work/root-$who
    rm -rf "$root"
    cp -a "$work/corpus" "$root"
    read -r ms kb < <(open "$bin" "$root")
    cold[$who]+="$ms "
    coldrss[$who]+="$kb "
    last[$who]="$ms"
    read -r ms kb < <(open "$bin" "$root")
    warm[$who]+="$ms "
    rss[$who]+="$kb "
    last[$who]+=" / $ms ms, peak RSS $((kb / 1024)) MB"
    peak=$kb
    read -r ms kb < <(open "$bin" "$work/empty")
    base[$who]+="$kb "
    last[$who]+=" (empty root $((kb / 1024)) MB)"
    (( kb > 0 && kb < peak )) || { echo "no RSS figure for the empty root's open" >&2; exit 1; }
    rm -rf "$root"
  done
  if ((p % 2 == 0)); then
    ftsms+=("$(( $(fts) / 1000000 ))")
    pyms+=("$(( $(ftspy) / 1000000 ))")
  else
    pyms+=("$(( $(ftspy) / 1000000 ))")
    ftsms+=("$(( $(fts) / 1000000 ))")
  fi
  loads+=("$(load)")
  echo "pair $((p + 1)): cold / warm: ours ${last[ours]}; peer ${last[peer]}; fts5 ${ftsms[-1]} ms (Python ${pyms[-1]} ms); load ${loads[-1]}" >&2
done

med() { tr ' ' '\n' <<<"$1" | grep . | median; }
ftsmed=$(printf '%s\n' "${ftsms[@]}" | median)
pymed=$(printf '%s\n' "${pyms[@]}" | median)
printf 'memos %s, journal %.1f MB, %s pairs, load %s\n' "$memos" "$(echo "$journal / 1048576" | bc -l)" "$pairs" "${loads[*]}"
for who in ours peer; do
  c=$(med "${cold[$who]}") w=$(med "${warm[$who]}")
  r=$(( $(med "${rss[$who]}") - $(med "${base[$who]}") ))
  rc=$(( $(med "${coldrss[$who]}") - $(med "${base[$who]}") ))
  printf '%-4s open cold %5d ms (%.2fx fts5, %.2fx through Python), warm %5d ms (%.2fx fts5, %.2fx through Python; goal <= 0.50x); RSS +%d MB = %.2fx the journal (goal <= 2x; peak %d MB), cold +%d MB = %.2fx\n' \
    "$who" "$c" "$(echo "$c / $ftsmed" | bc -l)" "$(echo "$c / $pymed" | bc -l)" "$w" "$(echo "$w / $ftsmed" | bc -l)" \
    "$(echo "$w / $pymed" | bc -l)" $((r / 1024)) "$(echo "$r * 1024 / $journal" | bc -l)" $(( $(med "${rss[$who]}") / 1024 )) \
    $((rc / 1024)) "$(echo "$rc * 1024 / $journal" | bc -l)"
done
printf 'fts5 build %d ms, through Python sqlite3 %d ms (medians)\n' "$ftsmed" "$pymed"
echo "load at end $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'warm open ours/peer %.2fx\n' "$(echo "$(med "${warm[ours]}") / $(med "${warm[peer]}")" | bc -l)"

# The trace log after many opens of one data root.
for who in ours peer; do
  bin=$ours n=$opens
  [ "$who" = peer ] && bin=$peer n=$peer_opens
  root=$work/root-$who
  rm -rf "$root"
  cp -a "$work/corpus" "$root"
  for ((i = 0; i < n; i++)); do open "$bin" "$root" >/dev/null; done
  log=$root/_roget/abstract-words.log
  size=$(stat -c %s "$log" 2>/dev/null || echo 0)
  old=$(stat -c %s "$log.1" 2>/dev/null || echo 0)
  printf '%-4s trace log after %d opens: %.1f MB (old generation %.1f MB), cap %.1f MB: %s, load %s\n' "$who" "$n" \
    "$(echo "$size / 1048576" | bc -l)" "$(echo "$old / 1048576" | bc -l)" "$(echo "$cap / 1048576" | bc -l)" \
    "$([ "$size" -le "$cap" ] && echo within || echo OVER)" "$(load)"
  rm -rf "$root"
done
