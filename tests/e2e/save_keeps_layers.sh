#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a JPEG photo, adds a layer,
# paints on it and presses Ctrl+S. A JPEG keeps no layers, so Save must not
# flatten them into the photo unasked: the save sheet opens with its warning
# and the file stays as it was; after Escape too. With a folder as $2 the
# screenshot of the sheet is kept there.
set -euo pipefail

keep="${2:-}"

images="$(mktemp -d)"
convert -size 320x240 gradient:'#2060C0'-'#C0E0FF' -quality 90 "$images/photo.jpg"
launch_image="$images/photo.jpg"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
photo="$work/launch.jpg"
cp "$photo" "$images/before.jpg"

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+shift+n
wait_for 'execute Layer(Add)'

# A stroke through the middle of the canvas, where the photo lies, on the new layer.
before="$(canvas_reports)"
xdotool mousemove --window "$window" 420 400 sleep 0.2 mousedown 1 sleep 0.2
for step in $(seq 1 8); do
  xdotool mousemove --window "$window" $((420 + step * 20)) $((400 + step * 5)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1
wait_canvas "$before"

xdotool key --window "$window" ctrl+s
wait_for 'execute File(Save)'
wait_for 'sheet shown: Save'
import -window root "$work/sheet.png"
[ -z "$keep" ] || cp "$work/sheet.png" "$keep/save_keeps_layers.png"
cmp -s "$photo" "$images/before.jpg" || { echo "Save wrote over the photo while its sheet was open"; exit 1; }

# Escape cancels the sheet: nothing is written, and the image stays unsaved.
press Escape
wait_for 'sheet closed: Save'
for _ in $(seq $((20 * wait_scale))); do
  xdotool search --name 'launch.jpg •' >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --name 'launch.jpg •' >/dev/null 2>&1 || { echo "the title no longer marks unsaved changes"; exit 1; }
cmp -s "$photo" "$images/before.jpg" || { echo "cancelling the sheet still wrote over the photo"; exit 1; }
