#!/usr/bin/env bash
# What a start screen full of large recent files costs: the real program in an
# X server (Xvfb), started without a file, its recent list holding `DOCS`
# (5) layered documents of 16 layers of 4096 × 4096 (1 GiB of pixels each)
# and `PICTURES` (5) photo-like 8000 × 8000 JPEGs (`KIND=png` for PNGs, `mix`
# for 3 JPEGs and 2 PNGs of five), all in the page cache. Once every card has its
# picture (the log's "recent file picture made" or "failed" for each) and
# `SETTLE` seconds (1) have passed, it reads the process's peak resident
# memory and its processor time (user + system) and prints them beside those
# of a start whose recent list is empty: the difference is what the cards
# cost. Programs alternate round after round (`ROUNDS`, 3); medians per
# program. Each program keeps its own cache folder (font atlas, cards):
# `CARDS=first` (the default) empties its cards before every start, as the
# first start after the files joined the list; `CARDS=warm` keeps what an
# untimed start before the rounds left there.
#
# `DROP=S` instead times a picture (`DROP_SIDE`² PNG, 2000) dropped on the
# window S seconds after the program was started, with the full list and with
# the empty one: from the drop to the log's "opened" line.
#
#   taskset -c 6,7 bench/brelva-ui/recent_start.sh OLD/src/brelva NEW/src/brelva
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
rounds="${ROUNDS:-3}"
docs="${DOCS:-5}"
pictures="${PICTURES:-5}"
kind="${KIND:-jpeg}"
settle="${SETTLE:-1}"
cards="${CARDS:-first}"
drop="${DROP:-}"
drop_side="${DROP_SIDE:-2000}"
maker="${MAKER:-$here/../../build/bench/io_compare}"
dropper="${DROPPER:-$here/../../build/src/brelva_e2e_xdnd_drop}"
[ "$#" -gt 0 ] || { echo "usage: $0 BRELVA [BRELVA ...]"; exit 1; }
. "$here/need_programs.sh"
need_programs "$@" "$maker"
[ -z "$drop" ] || need_programs "$dropper"

in_x_server "$0" "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/recent_start.XXXXXX")"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "making one 16-layer 4096 × 4096 document and one 8000 × 8000 $kind" >&2
"$maker" brv-make 4096 16 "$work/doc.brv" 2>/dev/null
"$maker" make 8000 "$work/big.raw" >/dev/null
"$maker" jpeg "$work/big.raw" 8000 "$work/big.jpg" >/dev/null 2>&1
[ "$kind" = jpeg ] || "$maker" png "$work/big.raw" 8000 "$work/big.png" >/dev/null 2>&1
rm -f "$work/big.raw"
if [ -n "$drop" ]; then
  "$maker" make "$drop_side" "$work/drop.raw" >/dev/null
  "$maker" png "$work/drop.raw" "$drop_side" "$work/drop.png" >/dev/null 2>&1
  rm -f "$work/drop.raw"
fi
# Each recent entry a path of its own; hard links share the bytes.
list=()
for i in $(seq "$docs"); do ln "$work/doc.brv" "$work/doc$i.brv"; list+=("$work/doc$i.brv"); done
for i in $(seq "$pictures"); do
  ext=jpg
  { [ "$kind" = png ] || { [ "$kind" = mix ] && [ $((i % 5)) -ge 3 ]; }; } && ext=png
  ln "$work/big.$ext" "$work/big$i.$ext"
  list+=("$work/big$i.$ext")
done
cat "${list[@]}" >/dev/null
count=${#list[@]}

# A settings record of the recent list alone: the editor takes its defaults
# for the rest.
write_config() {
  local dir=$1
  shift
  mkdir -p "$dir/brelva"
  {
    printf '(recent:['
    local first=1
    for path in "$@"; do
      [ "$first" = 1 ] || printf ','
      first=0
      printf '"%s"' "$path"
    done
    printf '])'
  } >"$dir/brelva/brelva.settings"
}

kib() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$pid/status"; }
# User + system processor time of the process in milliseconds.
cpu_ms() { awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) * 1000 / tick }' "/proc/$pid/stat"; }

# Milliseconds since the epoch of a log line's "[2026-01-02 10:11:12.345]".
log_ms() { date -d "$(sed -E 's/^\[([^]]*)\].*/\1/' <<<"$1")" +%s%3N; }

# One start of program $1 (cache folder $4) with the config folder $2
# expecting $3 cards: prints "peak-KiB cpu-ms", or "failed"; with DROP, the
# milliseconds from the drop to the picture opened.
one_start() {
  : >"$work/log"
  [ "$cards" = warm ] || rm -rf "$4/brelva/cards"
  local started
  started="$(date +%s%3N)"
  XDG_CONFIG_HOME="$2" XDG_CACHE_HOME="$4" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    SPDLOG_LEVEL="info,brelva::files=debug" "$1" 2>"$work/log" &
  pid=$!
  local result=failed
  if [ -n "$drop" ]; then
    local window
    window="$(timeout 60 xdotool search --sync --name Brelva | head -n 1 || true)"
    sleep "$(awk -v s="$drop" -v from="$started" -v now="$(date +%s%3N)" 'BEGIN { w = s - (now - from) / 1000; print (w > 0 ? w : 0) }')"
    local dropped
    dropped="$(date +%s%3N)"
    # A real drag leaves the pointer where the files are let go.
    if [ -n "$window" ] && xdotool mousemove --window "$window" 640 400 && "$dropper" "$window" 640 400 "$work/drop.png" >/dev/null 2>&1; then
      for _ in $(seq 1200); do
        local line
        line="$(grep -m1 'opened .*drop.png' "$work/log" || true)"
        if [ -n "$line" ]; then
          result=$(($(log_ms "$line") - dropped))
          break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.02
      done
    fi
  else
    for _ in $(seq 1200); do
      if grep -q 'first frame drawn' "$work/log" &&
        [ "$(grep -c 'recent file picture' "$work/log" || true)" -ge "$3" ]; then
        sleep "$settle"
        result="$(kib VmHWM) $(cpu_ms)"
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "$result"
}

write_config "$work/full" "${list[@]}"
write_config "$work/empty"
median() { sort -n | awk '{ t[NR] = $1 } END { if (NR) print t[int((NR + 1) / 2)] }'; }
declare -A peaks cpus drops base_drops
# Untimed starts fill each program's font cache as a first start does, and
# with CARDS=warm its cards.
program_index=0
declare -A cache_of
for program in "$@"; do
  program_index=$((program_index + 1))
  cache_of[$program]="$work/cache-$program_index"
  one_start "$program" "$work/empty" 0 "${cache_of[$program]}" >/dev/null
  [ "$cards" != warm ] || [ -n "$drop" ] || one_start "$program" "$work/full" "$count" "${cache_of[$program]}" >/dev/null
  [ "$cards" != warm ] || [ -z "$drop" ] || { drop_saved=$drop; drop=""; one_start "$program" "$work/full" "$count" "${cache_of[$program]}" >/dev/null; drop=$drop_saved; }
done
for round in $(seq "$rounds"); do
  for program in "$@"; do
    cache="${cache_of[$program]}"
    if [ -n "$drop" ]; then
      bd="$(one_start "$program" "$work/empty" 0 "$cache")"
      fd="$(one_start "$program" "$work/full" "$count" "$cache")"
      echo "round $round $program: drop opened after ${bd} ms with an empty list, ${fd} ms with $count recent" >&2
      base_drops[$program]+="$bd "
      drops[$program]+="$fd "
      continue
    fi
    read -r bp bc <<<"$(one_start "$program" "$work/empty" 0 "$cache")"
    read -r fp fc <<<"$(one_start "$program" "$work/full" "$count" "$cache")"
    echo "round $round $program: empty list peak $((bp / 1024)) MiB cpu ${bc} ms; $count recent peak" \
      "$((fp / 1024)) MiB cpu ${fc} ms; added $(((fp - bp) / 1024)) MiB $((fc - bc)) ms" >&2
    peaks[$program]+="$((fp - bp)) "
    cpus[$program]+="$((fc - bc)) "
  done
done
median_of() { tr ' ' '\n' <<<"$1" | grep -v '^$' | median; }
echo "load $(cut -d' ' -f1-3 /proc/loadavg); $docs documents, $pictures ${kind} pictures, cards $cards:"
for program in "$@"; do
  if [ -n "$drop" ]; then
    printf '  %s: a %s² PNG dropped at %s s opens in %s ms (%s ms with an empty list)\n' "$program" "$drop_side" \
      "$drop" "$(median_of "${drops[$program]}")" "$(median_of "${base_drops[$program]}")"
  else
    printf '  %s: %s MiB peak, %s ms processor added by the cards\n' "$program" \
      "$(($(median_of "${peaks[$program]}") / 1024))" "$(median_of "${cpus[$program]}")"
  fi
done
