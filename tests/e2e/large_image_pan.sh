#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens an opaque 6000 × 6000 PNG,
# whose tiles take several frames to arrive, and checks in screenshots from
# its first moments on that no part of it ever shows the checkerboard of
# transparency. Then pans it with the Pan tool, the middle button and Space,
# the cursor switching between the open and the closed hand (which a
# screenshot of the X server does not show): the editor keeps running and the
# image moves each time.
set -euo pipefail
command -v python3 >/dev/null || exit 77

images="$(mktemp -d)"
python3 "$(dirname "$0")/gradient_png.py" "$images/large.png" 6000
launch_image="$images/large.png"
# The first shots are taken while the tiles arrive.
canvas_arriving=1
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

# A part of the canvas that the image covers at any zoom from fit on.
middle=400x300+340+260
# Pixels of the checkerboard's two colours, and of the fill of tiles still on their way, in the middle.
count() { convert "$work/shot.png" -crop "$middle" +repage -fill black +opaque "$1" -fill white -opaque "$1" \
  -format '%[fx:int(mean*w*h)]' info:; }

seen_pending=0
for i in $(seq 12); do
  import -window root "$work/shot.png"
  for colour in '#BFBFBF' '#FFFFFF'; do
    n="$(count "$colour")"
    [ "$n" = 0 ] || { cp "$work/shot.png" "/tmp/large_image_pan-$i.png"; echo "shot $i: $n pixels of $colour"; exit 1; }
  done
  [ "$(count '#6E6E72')" = 0 ] || seen_pending=$((seen_pending + 1))
  sleep 0.15
done
echo "shots with tiles still arriving: $seen_pending of 12"
wait_canvas

crop() { import -window root "$work/shot.png"; convert "$work/shot.png" -crop "$middle" +repage "$work/$1.png"; }
moved() {
  local diff
  diff="$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true)"
  [ "${diff%% *}" != 0 ] || { echo "the image did not move: $3"; cat "$work/log"; exit 1; }
  kill -0 "$pid" || { echo "the editor ended: $3"; cat "$work/log"; exit 1; }
}
# Drags with the button $1 from the canvas middle by 120 × 90 points in six
# steps, and waits until the canvas has drawn a view the drag moved.
drag() {
  local reports
  xdotool mousemove --window "$window" 540 410 sleep 0.2
  reports="$(canvas_reports)"
  xdotool mousedown "$1" sleep 0.1
  for step in $(seq 1 6); do xdotool mousemove --window "$window" $((540 + step * 20)) $((410 + step * 15)) sleep 0.05; done
  xdotool sleep 0.2 mouseup "$1" sleep 0.3
  wait_canvas "$reports"
}

# Zoomed in far enough to pan: Ctrl and the wheel over the canvas.
before="$(canvas_reports)"
xdotool mousemove --window "$window" 540 410 sleep 0.2 keydown ctrl sleep 0.1
xdotool click --repeat 6 --delay 60 4 sleep 0.1 keyup ctrl sleep 0.5
press h
wait_for 'execute Tool(Select(Pan))'
wait_canvas "$before"
crop before
drag 1
crop pan_tool
moved before pan_tool "a Pan tool drag"
drag 2
crop middle_button
moved pan_tool middle_button "a middle-button drag"
press b
xdotool keydown --window "$window" space sleep 0.2
drag 1
xdotool keyup --window "$window" space sleep 0.3
crop space
moved middle_button space "a drag with Space held"
quit_editor
