#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a 256 × 256 PNG, finds it on
# screen at 100 % pixel for pixel (the checkerboard showing through its
# transparent quarter), paints a stroke with the Paintbrush, sees it on
# screen, and undoes it in exactly one step.
set -euo pipefail

images="$(mktemp -d)"
# Navy to orange, its bottom-right quarter fully transparent.
convert -size 256x256 gradient:navy-orange \( -size 256x256 xc:white -fill black -draw 'rectangle 128,128 255,255' \) \
  -alpha off -compose CopyOpacity -composite "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

# The image over 8-pixel gray (#BFBFBF, top-left) and white squares.
convert -size 16x16 xc:'#BFBFBF' -fill white -draw 'rectangle 8,0 15,7' -draw 'rectangle 0,8 7,15' "$images/cell.png"
convert -size 256x256 "tile:$images/cell.png" "$images/image.png" -compose over -composite -alpha off \
  "$images/expected.png"

shot() { import -window root "$work/shot.png"; }
# Pixels of the image's screen square that differ from the expected picture.
differing() {
  convert "$work/shot.png" -crop "256x256+$x+$y" +repage -alpha off "$work/crop.png"
  compare -metric AE "$images/expected.png" "$work/crop.png" null: 2>&1 || true
}

wait_for 'first frame drawn'
# The image's top row is the only navy on screen.
find_on_screen '#000080' 256x1
shot
[ "$(differing)" = "0" ] || { echo "the image is not shown pixel for pixel: $(differing) pixels differ"; exit 1; }

# A stroke across the opaque top half: the screen changes where it ran.
before="$(canvas_reports)"
xdotool mousemove --window "$window" $((x + 20)) $((y + 60)) sleep 0.2 mousedown 1 sleep 0.2
for step in $(seq 1 8); do
  xdotool mousemove --window "$window" $((x + 20 + step * 10)) $((y + 60)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1 sleep 0.5
wait_canvas "$before"
shot
changed="$(differing)"
[ "$changed" != "0" ] || { echo "the stroke does not show"; exit 1; }
convert "$work/shot.png" -crop "1x1+$((x + 60))+$((y + 60))" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: \
  >"$work/stroke"
[ "$(cat "$work/stroke")" = "0,0,0" ] || { echo "the stroke's middle is $(cat "$work/stroke"), not black"; exit 1; }

# One undo brings the image back exactly; a second finds nothing left to undo.
before="$(canvas_reports)"
xdotool key --window "$window" ctrl+z
wait_for 'execute Edit(Undo)'
wait_canvas "$before"
shot
[ "$(differing)" = "0" ] || { echo "after one undo $(differing) pixels still differ"; exit 1; }
xdotool key --window "$window" ctrl+z
sleep 0.5
[ "$(grep -c 'execute Edit(Undo)' "$work/log")" = "1" ] || { echo "the stroke took more than one history step"; exit 1; }
