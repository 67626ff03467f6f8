#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens an 800 × 600 image of one
# colour, zooms in until it overflows the canvas, sees the two scroll bar
# thumbs over it along the canvas's bottom and right edges, drags the
# horizontal one, pages with a click on the vertical track, and sees the bars
# go once Zoom to Window makes the image fit.
set -euo pipefail

images="$(mktemp -d)"
convert -size 800x600 xc:'#305070' "PNG24:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# The canvas of the default window lies between the tools, the inspector, the
# bars above and the status bar: x 84 to 1000, y 93 to 795. The bars are 8
# points thick, 3 points inside its bottom and right edges.
bottom_strip=916x8+84+784
right_strip=8x702+989+93
# White at 80/255 over the image's colour.
thumb='rgb(113,135,157)'
thumb_box() { convert "$work/shot.png" -crop "$1" +repage -fuzz 2% -fill black +opaque "$thumb" -fill white \
  -opaque "$thumb" -format '%@' info: 2>/dev/null; }
shot() {
  xdotool mousemove --window "$window" 500 400 sleep 0.5
  import -window root "$work/shot.png"
}

before="$(canvas_reports)"
for _ in 1 2 3 4; do
  press ctrl+equal
done
wait_count 'execute View(ZoomIn)' 4
wait_canvas "$before"
shot
horizontal="$(thumb_box "$bottom_strip")"
vertical="$(thumb_box "$right_strip")"
echo "zoomed in: thumbs $horizontal and $vertical"
# Whole thumbs: 8 points across (the rounded corners cut the ends' rows), at
# least 24 along.
[ "$(box_field "$horizontal" 2)" = 8 ] && [ "$(box_field "$horizontal" 1)" -ge 24 ] ||
  { echo "no horizontal thumb over the zoomed image: $horizontal"; exit 1; }
[ "$(box_field "$vertical" 1)" = 8 ] && [ "$(box_field "$vertical" 2)" -ge 24 ] ||
  { echo "no vertical thumb over the zoomed image: $vertical"; exit 1; }

# Dragging the horizontal thumb 100 points right moves it along with the pointer.
grip_x=$((84 + $(box_field "$horizontal" 3) + $(box_field "$horizontal" 1) / 2))
xdotool mousemove --window "$window" "$grip_x" 788 sleep 0.2 mousedown 1 sleep 0.2
for step in 1 2 3 4 5; do
  xdotool mousemove --window "$window" $((grip_x + step * 20)) 788 sleep 0.1
done
xdotool sleep 0.2 mouseup 1 sleep 0.2
shot
moved="$(thumb_box "$bottom_strip")"
echo "after the drag: $moved"
[ $(($(box_field "$moved" 3) - $(box_field "$horizontal" 3))) -ge 95 ] ||
  { echo "the thumb did not follow the drag: $horizontal, then $moved"; exit 1; }

# A click on the track below the vertical thumb pages down: the thumb moves down.
click 993 780
shot
paged="$(thumb_box "$right_strip")"
echo "after the page click: $paged"
[ "$(box_field "$paged" 4)" -gt "$(box_field "$vertical" 4)" ] ||
  { echo "the track click did not page: $vertical, then $paged"; exit 1; }
# The bars took the pointer: the brush never pressed.
! grep -q 'press Primary' "$work/log" || { echo "a press on a bar reached the brush"; exit 1; }

# Fitted, the image leaves both strips to the dark canvas: no thumb, nothing light.
press ctrl+b
wait_for 'execute View(ZoomToWindow)'
shot
for strip in "$bottom_strip" "$right_strip"; do
  light="$(convert "$work/shot.png" -crop "$strip" +repage -colorspace gray -format '%[fx:int(255*maxima)]' info:)"
  [ "$light" -lt 70 ] || { echo "something light ($light) in $strip with the image fitted"; exit 1; }
done
