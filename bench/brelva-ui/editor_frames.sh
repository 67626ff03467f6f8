#!/usr/bin/env bash
# Frame times of the running editor with a 20-layer 4096 × 4096 document, the
# way a user meets them: the real program in an X server (Xvfb, so Mesa draws
# on the CPU), driven by xdotool while it panned, zoomed and painted. Each
# frame's own work, from its input to the swap, comes from the editor's
# trace log. Run by hand after building:
#
#   bench/brelva-ui/editor_frames.sh          # BUILD_DIR=build
#   EVENTS=400 bench/brelva-ui/editor_frames.sh
#   PHASES="save effect" bench/brelva-ui/editor_frames.sh   # only those phases
#   PHASES=floor bench/brelva-ui/editor_frames.sh           # the interface alone
#
# Phases: pan (at fit and at 100 %), zoom, paint (at 100 % and at fit, which
# also rebuilds the layer thumbnails), save (Save of the whole document while
# panning) and effect (Invert Colors on a layer and its recording, while
# panning), open (a second editor started with an 8000 × 8000 PNG, its
# frames while the wheel pans and the picture arrives; the process's own first
# frame, the start-up's, is shown apart beside them and left out of their
# figures) and file-open (the same PNG opened with File › Open in an editor
# already on screen: the opening without the start-up).
#
# Prints, per phase, two rows in milliseconds (median, 99th percentile and
# longest). "own work" is the drawn frames' own work, from input to swap.
# "interval" is what a user sees: every frame counts, the drawn ones and those
# built but not drawn (they would have drawn what was on screen), and each
# interval runs from one frame's end to the next one's, less the time the
# editor slept waiting for input; so it holds the work between frames (the
# events taken, an undrawn frame's logic) that the own work leaves out. Then
# the medians and 99th percentiles of the drawn frames' parts, and the frame
# at the 99th percentile and the slowest one split into their parts.
# PHASES=floor measures the interface alone: no document, then a 64 × 64 one.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build}"
events="${EVENTS:-200}"
phases="${PHASES:-floor pan zoom paint save effect open file-open}"
wanted() { [[ " $phases " == *" $1 "* ]]; }
brelva="$build/src/brelva"
maker="$build/bench/io_compare"
. "$here/need_programs.sh"
need_programs "$brelva" "$maker"

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
# KEEP_LOG=FILE keeps the editor's log of the last phase there.
trap 'kill "$pid" 2>/dev/null || true; [ -z "${KEEP_LOG:-}" ] || cp "$work/log" "$KEEP_LOG"; rm -rf "$work"' EXIT
# The log's length: a phase's lines are those after it.
frame_lines() { wc -l <"$work/log"; }

# "median p99 longest" of the sorted numbers in file $1.
figures() {
  awk '{ t[NR] = $1 } END {
    if (NR == 0) { printf "     -       -       -"; exit }
    p99 = int(NR * 0.99 + 0.999); if (p99 > NR) p99 = NR
    printf "%6.2f  %6.2f  %7.2f", t[int((NR + 1) / 2)], t[p99], t[NR] }' "$1"
}

# Prints, as phase $1, the frame count, the own work and the intervals of the
# log lines in file $2; with $3 set, its first drawn frame counts only as the
# start of the first interval.
phase_figures() {
  local name="$1" lines="$2" first="${3:-}"
  grep 'frame [0-9.]* ms' "$lines" | sed 's/.*\(frame [0-9.]* ms.*\)/\1/' >"$work/drawn" || true
  [ -z "$first" ] || sed -i 1d "$work/drawn"
  awk '{print $2}' "$work/drawn" | sort -n >"$work/times"
  # Every frame's end and the sleep before it, drawn or not, in the order logged.
  grep -E 'frame [0-9.]* ms|unchanged frame not drawn' "$lines" |
    awk '{ for (i = 1; i < NF; ++i) { if ($i == "at") at = $(i + 1); if ($i == "idle") idle = $(i + 1) }
           if (at != "") print at, idle }' >"$work/ends"
  awk 'NR > 1 { v = $1 - last - $2; print v < 0 ? 0 : v } { last = $1 }' "$work/ends" | sort -n >"$work/intervals"
  local drawn undrawn
  drawn=$(wc -l <"$work/times")
  undrawn=$(grep -c 'unchanged frame not drawn' "$lines" || true)
  printf '%-10s %5d frames (%d drawn, %d not drawn)\n' "$name" $((drawn + undrawn)) "$drawn" "$undrawn"
  printf '           own work  median/p99/longest %s\n' "$(figures "$work/times")"
  if [ -s "$work/ends" ]; then
    printf '           interval  median/p99/longest %s  (%d over 33 ms, %d over 50 ms)\n' "$(figures "$work/intervals")" \
      "$(awk '$1 > 33' "$work/intervals" | wc -l)" "$(awk '$1 > 50' "$work/intervals" | wc -l)"
  else
    echo "           interval  - (the editor logs no frame ends)"
  fi
}

# Prints the phase's figures from the frame lines logged since line $2, and
# where a frame line names its parts (frame logic, interface built, of it the
# inspector and the canvas with its tile uploads, the renderer's draw calls,
# the swap), each part's median and 99th percentile, and the parts of the
# frame at the 99th percentile.
#
# With a third argument, the phase begins at its first drawn frame, which is
# shown apart under that name, with its parts, and left out of the figures:
# the start-up's first frame, which has a goal of its own, or the frame that
# waited for the file dialog. Its end still begins the first interval, so the
# intervals are those after it. Where the log says "canvas complete" after
# that frame, the figures are given once more for the frames up to the
# first such line: the opening until its picture shows whole.
report() {
  local name="$1" from="$2" first="${3:-}"
  tail -n +"$((from + 1))" "$work/log" >"$work/phase"
  if [ -n "$first" ]; then
    local at
    at=$(grep -n -m 1 'frame [0-9.]* ms' "$work/phase" | cut -d: -f1 || true)
    [ -n "$at" ] || { echo "$name: no frame drawn"; return 0; }
    tail -n +"$at" "$work/phase" >"$work/rest"
    mv "$work/rest" "$work/phase"
    printf '%-10s %s: %s\n' "$name" "$first" "$(head -n 1 "$work/phase" | sed 's/.*\(frame [0-9.]* ms.*\)/\1/')"
  fi
  phase_figures "$name" "$work/phase" "$first"
  if [ -n "$first" ] && grep -q 'canvas complete' "$work/phase"; then
    # The line comes as the frame that showed it ends, before that frame's own line.
    awk '{ print } /canvas complete/ { whole = 1 } whole && /frame [0-9.]* ms/ { exit }' "$work/phase" >"$work/whole"
    phase_figures "  until whole" "$work/whole" "$first"
  fi
  # The parts: of every drawn frame the phase's own figures count.
  grep 'frame [0-9.]* ms' "$work/phase" | sed 's/.*\(frame [0-9.]* ms.*\)/\1/' >"$work/lines" || true
  [ -z "$first" ] || sed -i 1d "$work/lines"
  grep -q ' logic ' "$work/lines" || return 0
  local part parts=""
  for part in logic ui inspector canvas draw swap; do
    parts+="$(awk -v part="$part" '{ for (i = 1; i < NF; ++i) if ($i == part) print $(i + 1) }' "$work/lines" | sort -n |
      awk -v part="$part" '{ t[NR] = $1 } END {
        p99 = int(NR * 0.99 + 0.999); if (p99 > NR) p99 = NR
        if (NR > 0) printf "  %s %.2f/%.2f", part, t[int((NR + 1) / 2)], t[p99] }')"
  done
  echo "           parts median/p99:$parts"
  sort -k2 -n "$work/lines" | awk '{ l[NR] = $0 } END {
    p99 = int(NR * 0.99 + 0.999); if (p99 > NR) p99 = NR
    printf "           frame at p99: %s\n           longest:      %s\n", l[p99], l[NR] }'
}

# Wheel notches pan; with Ctrl held they zoom about the pointer.
pan_only() {
  for i in $(seq "$events"); do
    if [ $((i % 40)) -lt 20 ]; then button=5; else button=4; fi
    xdotool click --window "$window" "$button"
    sleep 0.01
  done
  sleep 1
}
pan() {
  local start; start="$(frame_lines)"
  pan_only
  report "$1" "$start"
}
key() { xdotool keydown --window "$window" "$1" sleep 0.08 keyup --window "$window" "$1" sleep 0.5; }

# Starts the editor on the files given; its log goes to $work/log.
start_editor() {
  : >"$work/log"
  XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="info,brelva::frame=trace,brelva::canvas=debug" "$brelva" "$@" \
    2>"$work/log" &
  pid=$!
}
stop_editor() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The floor: the interface alone, with no document and with a 64 × 64 one,
# while the wheel turns over the canvas.
if wanted floor; then
  # Waits for the window titled $1, then pans over it as phase $2.
  pan_window() {
    window="$(timeout 60 xdotool search --sync --onlyvisible --name "$1" | head -n 1)"
    [ -n "$window" ] || { echo "no window $1 showed"; cat "$work/log"; exit 1; }
    xdotool windowfocus --sync "$window" mousemove --window "$window" 540 440
    sleep 2
    pan "$2"
    stop_editor
  }
  start_editor
  pan_window 'Brelva' "no image"
  "$maker" brv-make 64 1 "$work/tiny.brv" >/dev/null
  start_editor "$work/tiny.brv"
  pan_window 'tiny.brv' "64 × 64"
fi
phases=" $phases "
phases="${phases/ floor / }"
[ -n "${phases// /}" ] || exit 0

# The phases that work on the 20-layer document share one editor.
document_phases=""
for phase in pan zoom paint save effect; do wanted "$phase" && document_phases=1; done
if [ -n "$document_phases" ]; then
  echo "making the 20-layer 4096 × 4096 document"
  "$maker" brv-make 4096 20 "$work/layers.brv" >/dev/null

  start_editor "$work/layers.brv"
  window="$(timeout 60 xdotool search --sync --name 'layers.brv' | head -n 1)"
  [ -n "$window" ] || { echo "the document did not open"; cat "$work/log"; exit 1; }
  xdotool windowfocus --sync "$window"
  # Let the open finish, and its tiles, before measuring.
  for _ in $(seq 240); do grep -q 'brelva::files.*opened' "$work/log" && break; sleep 0.5; done
  sleep 5

  # Over the middle of the canvas.
  xdotool mousemove --window "$window" 540 440
  sleep 0.5
fi

if wanted pan; then
  pan "pan fit"
  key ctrl+0
  pan "pan 100%"
  key ctrl+b
fi

if wanted zoom; then
  key ctrl+0
  start="$(frame_lines)"
  for i in $(seq "$events"); do
    if [ $((i % 20)) -lt 10 ]; then button=4; else button=5; fi
    xdotool keydown ctrl click --window "$window" "$button" keyup ctrl
    sleep 0.01
  done
  sleep 1
  report zooming "$start"
  key ctrl+b
fi

# The Paintbrush: strokes across the middle at 100 %, then at fit, where each
# stroke touches many tiles.
paint() {
  local start; start="$(frame_lines)"
  for stroke in $(seq 4); do
    y=$((300 + stroke * 60))
    xdotool mousemove --window "$window" 200 "$y" sleep 0.1 mousedown 1
    for step in $(seq 0 5 600); do
      xdotool mousemove --window "$window" $((200 + step)) "$y"
      sleep 0.005
    done
    xdotool mouseup 1 sleep 0.3
  done
  sleep 1
  report "$1" "$start"
}
if wanted paint; then
  key b
  key ctrl+0
  paint "paint 100%"
  key ctrl+b
  paint "paint fit"
fi

# Save writes the native file in the background; the frames from the key on,
# while the wheel pans, show what the copy it saves costs the interface.
if wanted save; then
  xdotool mousemove --window "$window" 540 440
  start="$(frame_lines)"
  key ctrl+s
  pan_only
  report saving "$start"
fi

# Invert Colors has no parameters: it renders at once and is applied and
# recorded when the render answers.
if wanted effect; then
  xdotool mousemove --window "$window" 540 440
  start="$(frame_lines)"
  key ctrl+shift+i
  pan_only
  report effect "$start"
fi

# The 8000 × 8000 PNG both openings read, made once.
big_png() {
  [ -f "$work/big.png" ] && return 0
  echo "making the 8000 × 8000 PNG"
  "$maker" make 8000 "$work/big.raw" >/dev/null
  "$maker" png "$work/big.raw" 8000 "$work/big.png" >/dev/null
  rm -f "$work/big.raw"
}

# A fresh editor opening a large PNG: its frames while the picture is decoded,
# made into a window and its first tiles and thumbnails drawn. The process's
# own first frame, which holds the start-up and is held to a goal of its own,
# is shown apart; the figures are those of the frames after it.
if wanted open; then
  stop_editor
  big_png
  start_editor "$work/big.png"
  window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Brelva' | head -n 1)"
  [ -n "$window" ] || { echo "the editor did not start"; cat "$work/log"; exit 1; }
  xdotool mousemove --window "$window" 540 440
  pan_only
  timeout 60 xdotool search --sync --name 'big.png' >/dev/null || echo "big.png never opened"
  report "open 8000" 0 "first frame (the start-up's)"
  grep -o 'startup: .*' "$work/log" | head -n 20
fi

# The same PNG opened with File › Open (Ctrl+O) in an editor already on
# screen: the opening without the start-up. A stand-in for the dialog
# program answers with the file, as in the window tests; the frame that
# waited for it is shown apart.
if wanted file-open; then
  stop_editor
  big_png
  printf '#!/bin/sh\necho "%s"\n' "$work/big.png" >"$work/answer.sh"
  chmod +x "$work/answer.sh"
  BRELVA_DIALOG_PROGRAM="$work/answer.sh" start_editor
  window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Brelva' | head -n 1)"
  [ -n "$window" ] || { echo "the editor did not start"; cat "$work/log"; exit 1; }
  # Past the start-up's own work (the fonts, the plugin GPU) before the key.
  for _ in $(seq 100); do grep -q 'first frame drawn' "$work/log" && break; sleep 0.1; done
  xdotool windowfocus --sync "$window" mousemove --window "$window" 540 440
  sleep 3
  start="$(frame_lines)"
  xdotool key --window "$window" ctrl+o
  pan_only
  timeout 60 xdotool search --sync --name 'big.png' >/dev/null || echo "big.png never opened"
  opening=$(tail -n +"$((start + 1))" "$work/log" | grep -n -m 1 'brelva::files.*opening ' | cut -d: -f1 || true)
  [ -n "$opening" ] || { echo "the file was never opened"; tail -n +"$((start + 1))" "$work/log"; exit 1; }
  report "file open" $((start + opening - 1)) "the frame that waited for the dialog"
fi
