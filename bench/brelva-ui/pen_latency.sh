#!/usr/bin/env bash
# The time from a pointer event to the paint under the pen on screen, beside
# the floor: a program that draws a dot where the pointer is at each motion
# event (build/bench/pointer_dot). Each program runs in a virtual X server
# (Xvfb, Mesa drawing on the processor); build/bench/pointer_latency warps
# the pointer along a row, a move every 40–70 ms so that each one meets the
# program idle, and reads the screen under the pointer until it changes. The
# editor paints with the Paintbrush, its button held, on a flat 600 × 400
# image at 100 %.
#
#   taskset -c 6,7 bench/brelva-ui/pen_latency.sh                 # build/src/brelva
#   taskset -c 6,7 bench/brelva-ui/pen_latency.sh OLD/brelva NEW/brelva
#   PROBE=previous bench/brelva-ui/pen_latency.sh OLD/brelva
#
# Programs given alternate round by round (ROUNDS, 5) with the floor, MOVES
# (40) moves each; it prints each round's p50 and p90 and their medians.
# PROBE=previous reads the point before the one reached, for an editor that
# draws a held stroke one point behind the pointer: the paint its move brings.
# PROBES="previous newest" gives each editor its own, in order.
# LOGS=DIR keeps every round's times, and the editor's frame log, there.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build}"
rounds="${ROUNDS:-5}"
moves="${MOVES:-40}"
probe="${PROBE:-newest}"
floor="$build/bench/pointer_dot"
client="$build/bench/pointer_latency"
editors=("$@")
[ ${#editors[@]} -gt 0 ] || editors=("$build/src/brelva")
. "$here/need_programs.sh"
need_programs "$floor" "$client" "${editors[@]}"
command -v convert >/dev/null || { echo "ImageMagick's convert is missing"; exit 1; }

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
convert -size 600x400 xc:'#F2C94C' "PNG32:$work/flat.png"

# The box of colour $1 within the canvas's part of the screen (the Layers
# section shows the image too), as "WxH+X+Y" on screen.
box_on_screen() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop 900x700+84+94 -fill black +opaque "$1" -fill white -opaque "$1" -format '%@' \
    info: 2>/dev/null | awk -F+ '{ print $1 "+" ($2 + 84) "+" ($3 + 94) }'
}

stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# Prints "p50 p90" of program $1 in one round.
floor_round() {
  "$floor" &
  pid=$!
  xdotool search --sync --onlyvisible --name Brelva >/dev/null
  sleep 0.5
  "$client" 200 400 8 "$moves" newest >"$work/times"
  stop
  keep pointer_dot
  tail -n 1 "$work/times" | awk '{ print $2, $4, $8 }'
}

editor_round() {
  local editor="$1" probe="$2" box=""
  rm -rf "$work/config" "$work/cache"
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" SPDLOG_LEVEL=${EDITOR_LOG:-info,brelva::canvas=debug,brelva::frame=trace} \
    "$editor" "$work/flat.png" >"$work/log" 2>&1 &
  pid=$!
  local window
  window="$(xdotool search --sync --onlyvisible --name Brelva | head -n 1)"
  for _ in $(seq 100); do
    grep -q 'canvas complete' "$work/log" && box="$(box_on_screen '#F2C94C')"
    [ "${box%%+*}" = "600x400" ] && break
    sleep 0.1
  done
  [ "${box%%+*}" = "600x400" ] || { echo "the image never showed whole: $box"; cat "$work/log"; exit 1; }
  local at="${box#*+}" x y
  x="${at%%+*}"
  y="${at#*+}"
  xdotool windowfocus --sync "$window"
  # A pen of a few pixels: its mark is more than the pointer's outline.
  xdotool key --window "$window" bracketright bracketright bracketright bracketright sleep 0.3
  xdotool mousemove $((x + 30)) $((y + 200)) sleep 0.3 mousedown 1 sleep 0.3
  "$client" $((x + 30)) $((y + 200)) 12 "$moves" "$probe" >"$work/times"
  xdotool mouseup 1 sleep 0.3
  stop
  keep "$editor"
  tail -n 1 "$work/times" | awk '{ print $2, $4, $8 }'
}

kept=0
keep() {
  [ -n "${LOGS:-}" ] || return 0
  kept=$((kept + 1))
  mkdir -p "$LOGS"
  cp "$work/times" "$LOGS/$kept-$(basename "$(dirname "$(dirname "$1")")")-times"
  [ "$1" = pointer_dot ] || cp "$work/log" "$LOGS/$kept-log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f", v[int((NR + 1) / 2)] }'; }

read -r -a probes <<<"${PROBES:-}"
probe_of() { echo "${probes[$1]:-$probe}"; }
names=("pointer_dot" "${editors[@]}")
for round in $(seq "$rounds"); do
  floor_round >>"$work/result0"
  i=1
  for editor in "${editors[@]}"; do
    editor_round "$editor" "$(probe_of $((i - 1)))" >>"$work/result$i"
    i=$((i + 1))
  done
  echo "round $round done" >&2
done
echo "event → pixel under the pen, ms ($moves moves a round, $rounds rounds)"
for i in "${!names[@]}"; do
  label="${names[$i]}"
  [ "$i" -eq 0 ] || label+=" ($(probe_of $((i - 1))))"
  printf '%-50s p50 %6s  p90 %6s  timeouts %s  (rounds p50: %s)\n' "$label" \
    "$(awk '{ print $1 }' "$work/result$i" | median)" "$(awk '{ print $2 }' "$work/result$i" | median)" \
    "$(awk '{ s += $3 } END { print s }' "$work/result$i")" "$(awk '{ printf "%s ", $1 }' "$work/result$i")"
done
