#!/usr/bin/env bash
# The longest frames of the running editor while a large picture is rotated,
# resized and the two undone and redone: the real program in an X server
# (Xvfb), driven by xdotool, each frame's own work from its trace log. Run by
# hand after building, on pinned cores:
#
#   taskset -c 6,7 bench/brelva-ui/history_frames.sh            # BUILD_DIR=build, 8000 × 8000
#   SIZE=6000 taskset -c 6,7 bench/brelva-ui/history_frames.sh
#   BRELVA=/other/build/src/brelva bench/brelva-ui/history_frames.sh   # another build of the editor
#   STEPS=resize taskset -c 6,7 bench/brelva-ui/history_frames.sh       # the resize and its undo and redo only
#
# Each step waits WAIT seconds (20 by default) with the pointer moving over
# the canvas, so that frames keep being asked for. Prints, per step, the frames
# from the step's key (the sheet's Return, Ctrl+Z, Ctrl+Y) to the settled
# picture (the first frame after the job whose canvas is complete), the longest
# of them with the pixels it presented, and the longest of the frames' own work
# (logic and interface, without draw calls and swap) in milliseconds; then the
# same for the whole wait from the key, and for the resize for the frames
# before its key, the sheet's.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build}"
size="${SIZE:-8000}"
wait_seconds="${WAIT:-20}"
brelva="${BRELVA:-$build/src/brelva}"
maker="${MAKER:-$build/bench/io_compare}"
. "$here/need_programs.sh"
need_programs "$brelva" "$maker"

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
trap 'kill "$pid" 2>/dev/null || true; [ -z "${KEEP_LOG:-}" ] || cp "$work/log" "$KEEP_LOG"; rm -rf "$work"' EXIT

echo "making the $size × $size PNG"
"$maker" make "$size" "$work/big.raw" >/dev/null
"$maker" png "$work/big.raw" "$size" "$work/big.png" >/dev/null
rm -f "$work/big.raw"

XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="${SPDLOG_LEVEL:-info,brelva::frame=trace,brelva::canvas=debug}" "$brelva" "$work/big.png" 2>"$work/log" &
pid=$!
window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "the editor did not start"; cat "$work/log"; exit 1; }
for _ in $(seq 240); do grep -q 'brelva::files.*opened' "$work/log" && break; sleep 0.5; done
xdotool windowfocus --sync "$window" mousemove --window "$window" 540 440
sleep 5

# Moves the pointer to and fro over the canvas for $1 seconds, a frame's worth at a time.
wiggle() {
  local until=$((SECONDS + $1)) x=500
  while [ "$SECONDS" -lt "$until" ]; do
    x=$((x == 500 ? 560 : 500))
    xdotool mousemove --window "$window" "$x" 440
    sleep 0.03
  done
}
# Runs the keys of step $1 ($2 …), then reports its frames: those from its
# last key (the one that starts the step) to the settled picture and to the end
# of the wait, and apart those the earlier keys brought (a sheet opening, typed
# into).
step() {
  local name="$1"
  shift
  local from key_line
  from="$(wc -l <"$work/log")"
  key_line="$from"
  for chord in "$@"; do
    [ "$chord" != "${*: -1}" ] || key_line="$(wc -l <"$work/log")"
    case "$chord" in
      type:*) xdotool type --window "$window" "${chord#type:}" ;;
      *) xdotool key --window "$window" "$chord" ;;
    esac
    sleep 0.4
  done
  wiggle "$wait_seconds"
  # The settled picture: the first frame after the job's end whose canvas is
  # complete (its line follows the canvas's "complete" line).
  local settled
  settled="$(awk -v from="$key_line" 'NR > from && /document job finished/ { done = 1 }
    done && /brelva::canvas.*canvas complete/ { seen = 1 } seen && /frame [0-9.]* ms/ { print NR; exit }' "$work/log")"
  if [ -n "$settled" ]; then
    report "$name" "$((key_line + 1))" "$settled"
  else
    echo "$name: no settled picture in the wait"
  fi
  report "  (whole wait)" "$((key_line + 1))"
  [ "$key_line" = "$from" ] || report "  (before the key)" "$((from + 1))" "$key_line"
}
# Prints the frames of log lines $2 to $3 (the end when not given).
report() {
  sed -n "$2,${3:-\$}p" "$work/log" | grep -o 'frame [0-9.]* ms.*' >"$work/lines" || true
  # A frame's own work: its logic and the building of the interface, without
  # the draw calls and the swap, which Xvfb's software renderer makes long;
  # and the pixels it presented.
  awk '{ own = 0; px = 0; for (i = 1; i < NF; ++i) { if ($i == "logic" || $i == "ui") own += $(i + 1); if ($i == "presented") px = $(i + 1) }
         print $2, own, px }' "$work/lines" >"$work/times"
  awk -v name="$1" '{ n++; if ($1 > all) { all = $1; px = $3 } if ($2 > own) own = $2 } END {
    if (n == 0) { printf "%-18s no frames\n", name; exit }
    printf "%-18s %5d frames  longest %8.2f ms (%7d px)  longest own work (logic + ui) %8.2f ms\n", name, n, all, px, own }' \
    "$work/times"
}

if [ "${STEPS:-all}" != resize ]; then
  step "rotate" ctrl+alt+h
  step "undo rotate" ctrl+z
  step "redo rotate" ctrl+y
  step "undo rotate 2" ctrl+z
fi
step "resize to half" ctrl+r ctrl+a "type:$((size / 2))" Tab Return
step "undo resize" ctrl+z
step "redo resize" ctrl+y
