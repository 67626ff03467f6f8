#!/usr/bin/env bash
# What the canvas shows while Ctrl+Z is held over a run of whole-image steps
# on a large picture: the real program in an X server (Xvfb), driven by
# xdotool, each frame's state from its trace log. Counts the drawn frames
# whose canvas showed holes, tiles with no picture at all (the flat fill
# where the image has pixels), and the longest run of them. Run by hand after
# building, on pinned cores:
#
#   taskset -c 6,7 bench/brelva-ui/held_undo_frames.sh             # BUILD_DIR=build, 6000 × 6000, 10 turns
#   STEP=flip bench/brelva-ui/held_undo_frames.sh                  # Flip Horizontal instead of a quarter turn
#   BRELVA=/other/build/src/brelva bench/brelva-ui/held_undo_frames.sh   # another build of the editor
#   SHOTS=/tmp/shots bench/brelva-ui/held_undo_frames.sh            # screenshots while the key is held
#
# The key is held down (not typed again and again): the X server repeats it
# as a keyboard does, until every step is undone; then it is let go and the
# figures run till the canvas is whole.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build}"
size="${SIZE:-6000}"
steps="${STEPS:-10}"
step_key="${STEP:-ctrl+alt+h}"
# The log line that tells a step, or an undo, done.
step_done="${STEP_DONE:-document job finished}"
brelva="${BRELVA:-$build/src/brelva}"
maker="${MAKER:-$build/bench/io_compare}"
. "$here/need_programs.sh"
need_programs "$brelva" "$maker"

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
shooter=""
trap 'xdotool keyup ctrl+z 2>/dev/null || true; kill "$shooter" 2>/dev/null || true; kill "$pid" 2>/dev/null || true
      [ -z "${KEEP_LOG:-}" ] || cp "$work/log" "$KEEP_LOG"; rm -rf "$work"' EXIT

"$maker" make "$size" "$work/big.raw" >/dev/null
"$maker" png "$work/big.raw" "$size" "$work/big.png" >/dev/null
rm -f "$work/big.raw"

# A flip undoes by flipping again, where a turn brings back the stored
# picture: its steps follow each other far quicker. It has no key of its own.
if [ "$step_key" = flip ]; then
  mkdir -p "$work/config/brelva"
  echo '(shortcuts:{"Image(Flip(Horizontal))":Some("Cmd+Alt+K")})' >"$work/config/brelva/brelva.settings"
  step_key=ctrl+alt+k
fi

XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="info,brelva::frame=trace,brelva::canvas=trace" "$brelva" "$work/big.png" \
  2>"$work/log" &
pid=$!
window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "the editor did not start"; cat "$work/log"; exit 1; }

# Waits (at most 120 s) till the log past line $1 holds $3 lines matching $2.
wait_log() {
  local from="$1" pattern="$2" count="${3:-1}"
  for _ in $(seq 1200); do
    [ "$(tail -n +"$((from + 1))" "$work/log" | grep -c -- "$pattern" || true)" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "waited in vain for \"$pattern\" ×$count"
  exit 1
}
# Waits till the canvas shows the document past line $1 whole.
wait_whole() {
  wait_log "$1" 'canvas complete'
}
# The line number of the log's last line matching $1.
last_line() { grep -n -- "$1" "$work/log" | tail -n 1 | cut -d: -f1; }

wait_log 0 'brelva::files.*opened'
wait_whole 0
xdotool windowfocus --sync "$window" mousemove --window "$window" 640 420
for _ in $(seq "$steps"); do
  from="$(wc -l <"$work/log")"
  xdotool key --window "$window" "$step_key"
  wait_log "$from" "$step_done"
  wait_whole "$(last_line "$step_done")"
done
sleep 1

from="$(wc -l <"$work/log")"
if [ -n "${SHOTS:-}" ]; then
  mkdir -p "$SHOTS"
  # The server's own dump, quick enough to catch a few frames a second; made
  # PNGs once the key is up.
  (
    i=0
    while :; do
      xwd -root -silent >"$SHOTS/held-$(printf %03d "$i").xwd" 2>/dev/null || true
      i=$((i + 1))
    done
  ) &
  shooter=$!
fi
# Sent to the focused window through the X server's test extension, so that
# the server repeats it while it is down.
xdotool keydown ctrl+z
wait_log "$from" "$step_done" "$steps"
xdotool keyup ctrl+z
wait_whole "$(last_line "$step_done")"
sleep 0.5
if [ -n "$shooter" ]; then
  kill "$shooter" 2>/dev/null || true
  wait "$shooter" 2>/dev/null || true
  shooter=""
  for dump in "$SHOTS"/held-*.xwd; do
    convert "xwd:$dump" "${dump%.xwd}.png" 2>/dev/null && rm -f "$dump"
  done
fi

tail -n +"$((from + 1))" "$work/log" >"$work/held"
# Each drawn frame takes the count of holes its canvas drew last.
awk '
  /tiles drawn: / { for (i = 1; i < NF; ++i) if ($(i + 1) == "unpictured") holes = $i + 0 }
  / frame [0-9.]+ ms, / {
    for (i = 1; i < NF; ++i) if ($i == "at") at = $(i + 1) + 0
    ++frames
    if (holes > 0) {
      ++holed
      if (run == 0) run_start = at
      ++run
    } else if (run > 0) {
      if (at - run_start > longest_ms) { longest_ms = at - run_start; longest_frames = run }
      run = 0
    }
    if (frames == 1) first = at
    last = at
  }
  END {
    if (run > 0 && last - run_start > longest_ms) { longest_ms = last - run_start; longest_frames = run }
    printf "%d of %d frames with holes over %.0f ms; longest run %d frames, %.0f ms on screen\n",
      holed, frames, last - first, longest_frames, longest_ms
  }' "$work/held"
