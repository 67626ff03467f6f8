#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a white 400 × 300 image (shown
# at 100 %), picks the "Hard Round" preset (12 px) in the Brushes section's
# grid, paints a horizontal stroke and measures the stroke's height on screen:
# it is the preset's size, not the size the Paintbrush started with.
set -euo pipefail

images="$(mktemp -d)"
convert -size 400x300 xc:white "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

shot() { import -window root "$work/shot.png"; }

wait_for 'first frame drawn'
# The image, white on the dark surround, at 100 %: exactly 400 × 300 on screen.
find_on_screen '#FFFFFF' 400x300 900x700+84+94
ix=$x
iy=$y

# The marked cell of the grid (the Paintbrush's starting preset, the first
# cell) has the only accent outline in the inspector.
open_brushes_section
shot
cell="$(box_of '#0A84FF' 280x700+1000+94 "$work/shot.png")"
cw="$(box_field "$cell" 1)"
[ "$cw" -gt 40 ] || { echo "no marked preset cell in the inspector: $cell"; exit 1; }
cx=$((1000 + $(box_field "$cell" 3)))
cy=$((94 + $(box_field "$cell" 4)))

# "Hard Round" is the second cell of the first row.
xdotool mousemove --window "$window" $((cx + cw + 4 + cw / 2)) $((cy + 20)) sleep 0.2 click 1
# The mark moves once a frame has drawn the pick: on a busy machine, frames later.
for _ in $(seq $((50 * wait_scale))); do
  shot
  moved="$(box_of '#0A84FF' 280x700+1000+94 "$work/shot.png")"
  [ "$(box_field "$moved" 3)" -gt "$(box_field "$cell" 3)" ] && break
  sleep 0.1
done
[ "$(box_field "$moved" 3)" -gt "$(box_field "$cell" 3)" ] || { echo "the picked cell is not marked: $moved"; exit 1; }

# A horizontal stroke across the middle of the image.
xdotool mousemove --window "$window" $((ix + 60)) $((iy + 150)) sleep 0.2 mousedown 1 sleep 0.2
for step in $(seq 1 14); do
  xdotool mousemove --window "$window" $((ix + 60 + step * 20)) $((iy + 150)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1 sleep 0.5
shot
# Rows of the column through the stroke's middle that the stroke darkened past half.
height="$(convert "$work/shot.png" -crop "1x300+$((ix + 200))+$iy" +repage -colorspace gray -threshold 50% -negate \
  -format '%[fx:int(mean*h+0.5)]' info:)"
[ "$height" -ge 11 ] && [ "$height" -le 13 ] || { echo "the stroke is $height px high, not 12"; exit 1; }
