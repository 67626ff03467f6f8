#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a 1920 × 1080 JPEG of one
# colour, which fits the canvas at a zoom where its edges fall between device
# pixels, and checks at that zoom and two smaller ones that the image's outer
# rows and columns on screen have its colour and that no checkerboard shows
# just outside them (where only the dark border and canvas belong).
set -euo pipefail

images="$(mktemp -d)"
convert -size 1920x1080 xc:'#204080' -quality 95 "$images/photo.jpg"
launch_image="$images/photo.jpg"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# The canvas of the default window; the colour the JPEG decodes to.
canvas=916x702+84+93
colour='rgb(33,64,128)'
# Pixels of the line $1 ("WxH+X+Y") that are not the image's colour.
foreign() {
  convert "$work/shot.png" -crop "$1" +repage -fuzz 1% -fill white +opaque "$colour" -fill black -opaque "$colour" \
    -format '%[fx:int(w*h*mean+0.5)]' info:
}
# The lightest gray of the line $1: the checker's squares are 191 and 255,
# under the border's black at 160/255 still above 70; the canvas is about 30.
lightest() { convert "$work/shot.png" -crop "$1" +repage -colorspace gray -format '%[fx:int(255*maxima)]' info:; }

check_edges() {
  xdotool mousemove --window "$window" 1270 810 sleep 0.5
  import -window root "$work/shot.png"
  local box w h x y
  box="$(box_of "$colour" "$canvas" "$work/shot.png")"
  w=$(box_field "$box" 1) h=$(box_field "$box" 2)
  x=$((84 + $(box_field "$box" 3))) y=$((93 + $(box_field "$box" 4)))
  echo "$1: the image fills ${w}x${h}+$x+$y"
  [ "$w" -gt 300 ] && [ "$h" -gt 150 ] || { echo "$1: the image is not on screen: $box"; exit 1; }
  for line in "${w}x1+$x+$y" "${w}x1+$x+$((y + h - 1))" "1x${h}+$x+$y" "1x${h}+$((x + w - 1))+$y"; do
    [ "$(foreign "$line")" = 0 ] || { echo "$1: the image's edge $line is not all its colour"; exit 1; }
  done
  for line in "${w}x1+$x+$((y - 1))" "${w}x1+$x+$((y + h))" "1x${h}+$((x - 1))+$y" "1x${h}+$((x + w))+$y"; do
    [ "$(lightest "$line")" -lt 70 ] || { echo "$1: the checkerboard shows at $line, outside the image"; exit 1; }
  done
}

check_edges "fit"
for step in 1 2; do
  before="$(canvas_reports)"
  press ctrl+minus
  wait_count 'execute View(ZoomOut)' "$step"
  wait_canvas "$before"
  check_edges "zoomed out $step"
done
