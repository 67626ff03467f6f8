#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a 20-layer OpenRaster image
# (written by the probe, $2), applies Gaussian Blur with its radius typed into
# the sheet and Curves with a point dragged in the sheet's graph, each to the
# active top layer, and sees each change the canvas. Undoes both (the canvas
# is the opened image again), redoes one (the blurred canvas again), saves as
# OpenRaster through File → Save As… and has the probe check every saved
# layer: the top one blurred with that radius and not curved, the other 19
# unchanged, with names, order, opacity, visibility and blend modes kept.
set -euo pipefail

probe="$2"
radius=6
top_layer=19
images="$(mktemp -d)"
mkdir "$images/out"
"$probe" openraster-make "$images/image.ora"
dialog_answers=("$images/out/saved.ora")
launch_image="$images/image.ora"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

# The image's 256 × 192 on screen, as found from its navy top row. The
# pointer waits outside the canvas, where it draws nothing.
shot() {
  xdotool mousemove --window "$window" 40 700
  import -window root "$work/$1.png"
  convert "$work/$1.png" -crop "256x192+$x+$y" +repage -alpha off "$work/$1-image.png"
}
differing() { compare -metric AE "$work/$1-image.png" "$work/$2-image.png" null: 2>&1 || true; }

wait_for 'first frame drawn'
xdotool mousemove --window "$window" 40 700
# The image's top row is the only navy on screen.
find_on_screen '#000080' 256x1
shot opened

open_gaussian_blur
# The sheet hangs at the top right with the Radius slider first: Ctrl+click
# turns the slider into a text field, the typed radius replaces the selected
# old one, and a click on the sheet's title leaves the field.
xdotool mousemove --window "$window" 1100 156 sleep 0.2 keydown ctrl sleep 0.1 mousedown 1 sleep 0.2 mouseup 1 \
  sleep 0.1 keyup ctrl sleep 0.3
xdotool type --window "$window" --delay 100 "$radius"
sleep 0.3
click 992 114
wait_count 'effect preview started: Gaussian Blur' 2
# OK is the sheet's bottom-right button.
confirm_effect_sheet 1208 249 'Gaussian Blur'
wait_canvas_after 'effect recorded: Gaussian Blur'
shot blurred
[ "$(differing blurred opened)" != "0" ] || { echo "the blur does not show on the canvas"; exit 1; }

# Adjustments is the sixth title; Curves… its fourth entry.
open_menu 278 12 Adjustments
click 268 113
wait_for 'execute Effect(Adjustment(Curves))'
wait_for 'effect preview answered: Curves'
# The graph is 256 points square below the Transfer map row: the middle of
# its diagonal is dragged up, which brightens the layer.
xdotool mousemove --window "$window" 1072 299 sleep 0.2 mousedown 1 sleep 0.2
for step in $(seq 1 8); do
  xdotool mousemove --window "$window" 1072 $((299 - step * 10)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1
wait_count 'effect preview started: Curves' 2
confirm_effect_sheet 1208 574 'Curves'
wait_canvas_after 'effect recorded: Curves'
shot curved
[ "$(differing curved blurred)" != "0" ] || { echo "the curve does not show on the canvas"; exit 1; }

# Two undos bring back the opened image exactly; one redo the blurred one.
xdotool key --window "$window" ctrl+z
wait_count 'execute Edit(Undo)' 1
xdotool key --window "$window" ctrl+z
wait_count 'execute Edit(Undo)' 2
wait_canvas_after 'execute Edit(Undo)'
shot undone
[ "$(differing undone opened)" = "0" ] ||
  { echo "after two undos $(differing undone opened) pixels differ from the opened image"; exit 1; }
xdotool key --window "$window" ctrl+shift+z
wait_count 'execute Edit(Redo)' 1
wait_canvas_after 'execute Edit(Redo)'
shot redone
[ "$(differing redone blurred)" = "0" ] ||
  { echo "after one redo $(differing redone blurred) pixels differ from the blurred image"; exit 1; }

xdotool key --window "$window" ctrl+shift+s
wait_for 'execute File(SaveAs)'
wait_for_file "$images/out/saved.ora"
grep -q -- '--save' "$work/asked" || { echo "no save panel was asked for"; exit 1; }
quit_editor

"$probe" openraster-compare "$images/image.ora" "$images/out/saved.ora" "$top_layer" "$radius" ||
  { echo "the saved layers are not the opened ones with the top one blurred"; exit 1; }
