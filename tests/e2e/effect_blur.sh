#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a PNG, chooses Effects >
# Blurs > Gaussian Blur… from the menu bar, waits for the live preview,
# confirms the sheet, sees the canvas change, and undoes the effect in
# exactly one step.
set -euo pipefail

images="$(mktemp -d)"
# Navy to orange with a white square whose edges the blur softens.
convert -size 256x256 gradient:navy-orange -fill white -draw 'rectangle 100,100 150,150' "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

shot() { import -window root "$work/$1.png"; }
# The image's square on screen, as found from its navy top row.
crop() { convert "$work/$1.png" -crop "256x256+$x+$y" +repage -alpha off "$work/$1-image.png"; }
differing() { compare -metric AE "$work/$1-image.png" "$work/$2-image.png" null: 2>&1 || true; }

wait_for 'first frame drawn'
# The image's top row is the only navy on screen.
find_on_screen '#000080' 256x1
shot before
crop before

open_gaussian_blur
wait_for 'sheet shown: Gaussian Blur'

# The sheet hangs at the top right; OK is its bottom-right button.
before="$(canvas_reports)"
confirm_effect_sheet 1208 249 'Gaussian Blur'
xdotool mousemove --window "$window" 700 780
wait_canvas "$before"
shot after
crop after
changed="$(differing before after)"
[ "$changed" != "0" ] || { echo "the blur does not show on the canvas"; exit 1; }

# One undo brings the image back exactly; a second finds nothing left to undo.
before="$(canvas_reports)"
xdotool key --window "$window" ctrl+z
wait_for 'execute Edit(Undo)'
wait_canvas "$before"
shot undone
crop undone
[ "$(differing before undone)" = "0" ] || { echo "after one undo $(differing before undone) pixels still differ"; exit 1; }
[ "$(grep -c 'effect recorded' "$work/log")" = "1" ] || { echo "the effect was recorded more than once"; exit 1; }
quit_editor
