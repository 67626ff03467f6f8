#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a 1600 × 1200 colour gradient
# at 100 % (larger than the canvas, so the wheel could move it), gives the
# toolbar row the keyboard with a click, then opens the popup palette with
# Tab over the canvas. The palette's top preset slot shows a stroke preview
# wider than any letter; the wheel and Ctrl+wheel beside the disc leave the
# image where it was; a second Tab closes the palette, which it could not if
# the first had put the keyboard into the zoom field.
set -euo pipefail

images="$(mktemp -d)"
convert -size 1600x1200 xc: -sparse-color bilinear '0,0 red 1599,0 yellow 0,1199 blue 1599,1199 green' \
  "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

shot() { import -window root "$work/$1.png"; }
toggles() { grep -c 'execute Tool(TogglePopupPalette)' "$work/log" || true; }

before="$(canvas_reports)"
xdotool mousemove --window "$window" 540 420 sleep 0.2 key --window "$window" ctrl+0
wait_for 'execute View(ActualSize)'
# The strip beside the disc is compared with itself later: its tiles are all there first.
wait_canvas "$before"
# The empty part of the toolbar row, right of the document tabs.
click 900 42
# The palette opens centred on the pointer: (540, 420) lies inside the range it is held to.
xdotool mousemove --window "$window" 540 420 sleep 0.3
press Tab
wait_count 'execute Tool(TogglePopupPalette)' 1

# The top slot (8 presets of radius 36.75 on a ring 133.75 from the centre)
# and its preview box of 1.5 r × 0.825 r: the light pixels there span most of
# its width once the preview is painted. A letter would be at most 12 wide.
span=0
for _ in $(seq $((25 * wait_scale))); do
  shot open
  box="$(convert "$work/open.png" -crop 56x31+512+271 +repage -colorspace gray -threshold 60% -format '%@' info:)"
  span="$(box_field "$box" 1)"
  [ "$span" -ge 30 ] && break
  sleep 0.2
done
[ "$span" -ge 30 ] || { echo "the top preset slot shows no stroke preview: light pixels $box"; exit 1; }

# Beside the disc (its left edge is at x 347), over the image.
strip=200x600+100+120
convert "$work/open.png" -crop "$strip" +repage "$work/before.png"
xdotool mousemove --window "$window" 200 420 sleep 0.3
xdotool click --repeat 3 --delay 100 --window "$window" 5 sleep 0.3
xdotool keydown --window "$window" ctrl sleep 0.1 click --window "$window" 4 sleep 0.1 keyup --window "$window" ctrl
sleep 0.5
shot wheeled
convert "$work/wheeled.png" -crop "$strip" +repage "$work/after.png"
changed="$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)"
[ "$changed" = 0 ] || { echo "the wheel beside the open palette moved the view: $changed pixels changed"; exit 1; }

# The second Tab reaches the shortcuts (and closes the palette) only while no field has the keyboard.
xdotool mousemove --window "$window" 540 420 sleep 0.3
press Tab
wait_count 'execute Tool(TogglePopupPalette)' 2
shot closed
