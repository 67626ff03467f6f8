#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens an opaque 2400 × 1800 gradient,
# changes its size in each way the Image menu offers (and flattens it), undoes
# and redoes each change, and takes screenshots as fast as it can for the
# first moments after OK and after each key. The new tiles
# take several frames to arrive; until then the canvas may show the old picture
# or the flat fill of tiles on their way, but never the checkerboard of
# transparency where the image is opaque.
# With a folder as $2 the screenshots are kept there.
set -euo pipefail
command -v python3 >/dev/null && command -v xwd >/dev/null || exit 77

images="$(mktemp -d)"
# Red to blue: never grey, so never a checkerboard colour, dimmed or not.
convert -size 2400x1800 gradient:red-blue -alpha off "PNG24:$images/opaque.png"
launch_image="$images/opaque.png"
source "$(dirname "$0")/editor.sh" "$1" debug
keep="${2:-}"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# A part of the canvas inside the image at each of its sizes below (the
# image centred, at the 18 % the first Resize leaves throughout).
middle=360x280+362+300

# Screenshots, as many as the machine takes, for 1.5 s from the moment it is
# started, named $1-<n>.xwd: xwd takes them several times faster than import,
# and they are read once, all together.
shoot() {
  local end=$(($(date +%s%N) + 1500000000)) n=0
  while [ "$(date +%s%N)" -lt "$end" ]; do
    n=$((n + 1))
    xwd -root -silent >"$work/$1-$(printf %02d "$n").xwd"
  done
}
# Presses the key chord $2 while shots named $1 are taken, from just before it.
shoot_around() {
  shoot "$1" &
  local shooter=$!
  sleep 0.05
  xdotool keydown --window "$window" "$2" sleep 0.1 keyup --window "$window" "$2"
  wait "$shooter"
}

# For each of the pictures $@, a line with the share (‰) of the middle's
# pixels that sit in an 8-point checkerboard of two greys (the canvas's, or the
# same dimmed by a sheet): grey, unlike the grey 8 points across and down,
# like the grey 16 points across and down.
checker_shares() {
  convert "$@" -crop "$middle" +repage -strip -depth 8 ppm:- | python3 -c '
import re, sys
data = sys.stdin.buffer.read()
def grey(p):
    return max(p) - min(p) <= 2
# The header ends at one white-space byte; the pixels may begin with bytes that look like more.
header = re.compile(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s")
at_byte = 0
while at_byte < len(data):
    m = header.match(data, at_byte)
    w, h = int(m[1]), int(m[2])
    px, at_byte = data[m.end():m.end() + w * h * 3], m.end() + w * h * 3
    def at(x, y):
        i = (y * w + x) * 3
        return px[i], px[i + 1], px[i + 2]
    hits = total = 0
    for y in range(0, h - 16, 2):
        for x in range(0, w - 16, 2):
            total += 1
            p = at(x, y)
            if not grey(p):
                continue
            a, d, aa, dd = at(x + 8, y), at(x, y + 8), at(x + 16, y), at(x, y + 16)
            if (grey(a) and grey(d) and abs(a[0] - p[0]) >= 20 and abs(d[0] - p[0]) >= 20
                    and abs(aa[0] - p[0]) <= 2 and abs(dd[0] - p[0]) <= 2):
                hits += 1
    print(hits * 1000 // total)
'
}

# Fails on any screenshot named $1-* whose middle shows the checkerboard;
# keeps them all as PNG in $keep when that is set, and a failing one in /tmp.
judge() {
  local shots=("$work/$1"-*.xwd) shares i name
  mapfile -t shares < <(checker_shares "${shots[@]}")
  [ "${#shares[@]}" -eq "${#shots[@]}" ] || { echo "$1: ${#shots[@]} screenshots, ${#shares[@]} read"; exit 1; }
  for i in "${!shots[@]}"; do
    name="$(basename "${shots[$i]}" .xwd)"
    [ -z "$keep" ] || convert "${shots[$i]}" "$keep/$name.png"
    if [ "${shares[$i]}" -gt 20 ]; then
      convert "${shots[$i]}" "/tmp/size_change_picture-$name.png"
      echo "$1: $name (shot $((i + 1)), the first taken just before the key) shows the checkerboard over ${shares[$i]}‰ of the image's middle"
      exit 1
    fi
  done
  rm "${shots[@]}"
  echo "$1: ${#shots[@]} screenshots, none with the checkerboard (at ${SECONDS} s)"
}

# The changes, each from the opened image: Resize to twice the size; a
# quarter turn; Canvas Size twice as wide, the image between the two bands
# the canvas gains (only the middle, inside the image, is judged: a band may
# rightly be transparent); Crop to a selection just larger than the judged
# middle; Flatten of the image and its opaque copy. Each is undone and redone
# with shots as it is done, and then undone once more, unseen, but the last.

# Opens the sheet with the chord $1, waits until the sheet titled $2 stands
# with the keyboard in its first field, and types $3 there.
size_sheet() {
  xdotool key --window "$window" "$1"
  wait_for "sheet shown: $2"
  # The keys reach the window in the order sent: the chord that confirms comes after the digits.
  xdotool type --window "$window" --delay 100 "$3"
}
# Selects a rectangle a little larger than the judged middle.
select_middle() {
  pick_rectangle_select
  drag_selection 352 290 380 300
}
duplicate_layer() {
  xdotool key --window "$window" ctrl+shift+d
  wait_for 'execute Layer(Duplicate)'
}

# Asks for the change (after $2, a command that prepares it) with the chord
# $3, shooting around it and around its Undo and Redo.
size_change() {
  local name="$1" prepare="$2" chord="$3" last="${4:-}" before
  [ -z "$prepare" ] || eval "$prepare"
  for step in "$name:$chord" "$name-undo:ctrl+z" "$name-redo:ctrl+shift+z"; do
    before="$(canvas_reports)"
    shoot_around "${step%%:*}" "${step#*:}"
    wait_canvas "$before"
    judge "${step%%:*}"
  done
  [ -z "$last" ] || return 0
  before="$(canvas_reports)"
  xdotool key --window "$window" ctrl+z
  wait_canvas "$before"
}

#           name        prepared by                                 chord
size_change resize      "size_sheet ctrl+r 'Resize Image' 4800"     Return
size_change rotate      ""                                          ctrl+alt+h
size_change canvas_size "size_sheet ctrl+shift+r 'Canvas Size' 4800" Return
size_change crop        select_middle                               ctrl+shift+x
size_change flatten     duplicate_layer                             ctrl+shift+f last
