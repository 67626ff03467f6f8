#!/usr/bin/env bash
# In an X server of its own (own_display.sh): the inspector's left edge, beside
# its 6-point resize strip, answers clicks. Clicks the eye of the only layer's
# row, which hides the image on the canvas, and the Layers section's "+",
# which adds a layer; both lie within 30 points of the inspector's edge.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
# The image stays unsaved: the editor is ended by the trap, not asked to quit.
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# Centres measured on a screenshot of the default 1280 × 820 window with one
# layer: the inspector starts at x = 1000, its resize strip ends at 1003.
eye=(1027 635)
plus=(1025 705)

# The opened 64 × 48 red-to-blue image; its top row is the only pure red on the canvas.
find_on_screen '#FF0000' 64x1 900x690+84+100
middle() { convert "$work/screen.png" -crop "1x1+$((x + 32))+$((y + 24))" -format '%[hex:p{0,0}]' info:; }
shown="$(middle)"

click "${eye[@]}"
wait_for 'execute Layer(ToggleVisibility'
xdotool mousemove --window "$window" 640 400 sleep 0.5
import -window root "$work/screen.png"
hidden="$(middle)"
[ "$hidden" != "$shown" ] || { echo "the canvas still shows the layer ($shown) after its eye was clicked"; exit 1; }

# The Layers list, before and after "+": a second row appears.
convert "$work/screen.png" -crop 242x120+1012+600 +repage "$work/layers-before.png"
click "${plus[@]}"
wait_for 'execute Layer(Add)'
xdotool mousemove --window "$window" 640 400 sleep 0.5
import -window root "$work/screen.png"
convert "$work/screen.png" -crop 242x120+1012+600 +repage "$work/layers-after.png"
differ="$(compare -metric AE "$work/layers-before.png" "$work/layers-after.png" null: 2>&1 || true)"
[ "$differ" != "0" ] || { echo "the Layers list looks the same after \"+\""; exit 1; }
[ "$(grep -c 'execute Layer(Add)' "$work/log")" = "1" ] || { echo "\"+\" added more than one layer"; exit 1; }
