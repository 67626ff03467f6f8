#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a 400 × 300 JPEG with File →
# Open… (Ctrl+O), paints one stroke with the "Hard Round" preset and two with
# "Marker" (both picked in the Brushes section's grid), undoes the last
# stroke, saves with File → Save As… (Ctrl+Shift+S) as PNG, and compares the
# saved file pixel for pixel with the probe's painting of the two kept strokes
# on the same JPEG. $2 is the probe program.
set -euo pipefail

probe="$2"
images="$(mktemp -d)"
# A swirled gradient with a few discs inside a white frame. The frame's
# blocks hold one flat colour, so the JPEG keeps them exactly white: the
# image is the only pure white on screen and its box shows where it lies.
convert -size 400x300 xc:white \
  \( -size 368x268 gradient:'#3050a0-#e0a040' -swirl 120 \
     -fill '#c03030' -draw 'circle 90,80 90,120' -fill '#30a060' -draw 'circle 270,190 270,215' \) \
  -geometry +16+16 -composite -quality 92 "$images/photo.jpg"

# The file panels: the open panel is answered with the JPEG, the save panel
# with a PNG in the test folder.
dialog_answers=("$images/photo.jpg" "$images/saved.png")
source "$(dirname "$0")/editor.sh" "$1" debug empty
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
# Started without a file, the window is mapped by its first frame.
wait_for 'first frame drawn'
xdotool windowfocus --sync "$window"

# Uncompressed: a shot is taken many times and read once or twice.
shot() { import -window root "$work/shot.miff"; }

before="$(canvas_reports)"
xdotool key --window "$window" ctrl+o
timeout $((20 * wait_scale)) xdotool search --sync --name 'photo.jpg' >/dev/null || { echo "the JPEG did not open"; cat "$work/log"; exit 1; }
wait_canvas "$before"

# At 100 % the white frame is exactly 400 × 300 on screen; the pointer stays
# off the canvas so that no brush outline falls on it.
xdotool mousemove --window "$window" 1130 400
find_on_screen '#FFFFFF' 400x300 900x700+84+94
ix=$x
iy=$y

open_brushes_section

# The marked cell: the only accent outline in the inspector. The pointer
# rests on the canvas's surround meanwhile, where it raises no tooltip.
marked_cell() {
  xdotool mousemove --window "$window" 120 780 sleep 0.2
  shot
  box_of '#0A84FF' 280x700+1000+94 "$work/shot.miff"
}
# Picks the grid's preset <to> while preset <from> is marked (indexes in the
# grid, three to a row, 4 px apart) and waits for its cell to become the
# marked one. The grid is found again each time, once two shots agree: the
# History section above it grows with every stroke, maybe a slow frame later.
pick() {
  local cell last="" w h x y
  for _ in $(seq 25); do
    cell="$(marked_cell)"
    [ "$cell" = "$last" ] && break
    last="$cell"
  done
  w="$(box_field "$cell" 1)"
  h="$(box_field "$cell" 2)"
  [ "$w" -gt 40 ] || { echo "no marked preset cell in the inspector: $cell"; exit 1; }
  x=$((1000 + $(box_field "$cell" 3) + ($2 % 3 - $1 % 3) * (w + 4)))
  y=$((94 + $(box_field "$cell" 4) + ($2 / 3 - $1 / 3) * (h + 4)))
  click $((x + w / 2)) $((y + h / 2))
  sleep 0.3
  for _ in $(seq $((25 * wait_scale))); do
    cell="$(marked_cell)"
    [ "$((1000 + $(box_field "$cell" 3)))" = "$x" ] && [ "$((94 + $(box_field "$cell" 4)))" = "$y" ] && return 0
  done
  echo "the preset at $2 in the grid is not marked: $cell"; exit 1
}

# A stroke in image pixels: a press at the start, one move to the end and
# the release there. The frame that takes the press reads the pointer's
# position then, so the move waits until the press is logged; the release
# and any frames between are at the end, and a straight piece between two
# points is painted the same however the frames fall.
strokes=0
stroke() {
  strokes=$((strokes + 1))
  xdotool mousemove --window "$window" $((ix + $1)) $((iy + $2)) sleep 0.2 mousedown 1
  wait_count 'press Primary at' "$strokes"
  grep 'press Primary at' "$work/log" | tail -n 1 | grep -qF "at ($((ix + $1)).0, $((iy + $2)).0)" ||
    { echo "stroke $strokes did not start at image point ($1, $2)"; grep 'press Primary at' "$work/log"; exit 1; }
  xdotool mousemove --window "$window" $((ix + $3)) $((iy + $4)) sleep 0.2 mouseup 1
  wait_count 'Paintbrush up at' "$strokes"
}

pick 0 1  # from Round Sweep, the Paintbrush's own, to Hard Round
stroke 40 60 360 90
pick 1 5  # to Marker
stroke 60 250 330 40
stroke 30 150 370 170
xdotool key --window "$window" ctrl+z
wait_for 'execute Edit(Undo)'

xdotool key --window "$window" ctrl+shift+s
wait_for 'execute File(SaveAs)'
# PNG has options: the save sheet opens after the panel.
confirm_save_sheet "$images/saved.png"

# The probe paints what should remain; on a mismatch it also paints what
# a lost undo or a lost preset change would have left, to name the fault.
differing() { compare -metric AE "$images/saved.png" "$images/$1.png" null: 2>&1 || true; }
"$probe" strokes "$images/photo.jpg" "$images/expected.png" \
  "Hard Round" 40,60,360,90 "Marker" 60,250,330,40
diff="$(differing expected)"
if [ "$diff" != "0" ]; then
  echo "the saved PNG differs from the headless painting in $diff pixels"
  "$probe" strokes "$images/photo.jpg" "$images/not-undone.png" \
    "Hard Round" 40,60,360,90 "Marker" 60,250,330,40 "Marker" 30,150,370,170
  "$probe" strokes "$images/photo.jpg" "$images/one-preset.png" \
    "Hard Round" 40,60,360,90 "Hard Round" 60,250,330,40
  [ "$(differing not-undone)" = "0" ] && echo "it still holds the stroke that was undone"
  [ "$(differing one-preset)" = "0" ] && echo "its second stroke was painted with the first preset"
  grep -E 'Paintbrush (down|up)' "$work/log"
  exit 1
fi
quit_editor
