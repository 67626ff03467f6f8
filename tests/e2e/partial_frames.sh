#!/usr/bin/env bash
# In an X server of its own (own_display.sh): while strokes are painted at fit,
# frames that present only the part of the window they change leave the same
# pixels on screen as a frame that draws and presents the whole window, which
# the window gets after it is unmapped and mapped again (the X server then
# holds none of its pixels).
set -euo pipefail

images="$(mktemp -d)"
convert -size 1024x768 gradient:navy-orange "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" "info,brelva::frame=trace"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
# Only where the renderer can present a part; elsewhere every frame is whole.
grep -q 'frames present the part of the window they change' "$work/log" || exit 77

eval "$(xdotool getwindowgeometry --shell "$window")"
whole="presented $((WIDTH * HEIGHT)) px in 1"
wholes() { grep -c "$whole" "$work/log" || true; }

press b
# Strokes across the canvas at fit: tiles, the layer's thumbnail and the
# brush outline change, each in a part of its own.
for stroke in 1 2 3; do
  before="$(canvas_reports)"
  xdotool mousemove --window "$window" 300 $((250 + stroke * 70)) sleep 0.1 mousedown 1
  for step in $(seq 0 40 400); do
    xdotool mousemove --window "$window" $((300 + step)) $((250 + stroke * 70)) sleep 0.01
  done
  xdotool mouseup 1
  wait_canvas "$before"
done
# The pointer rests off the canvas, where nothing it hovers changes.
xdotool mousemove --window "$window" 120 800
# Once the thumbnails and the last frames have settled, the screen stands
# still: two shots a second apart alike, with no frame presenting pixels
# between them (on a loaded machine a thumbnail may come later than a pause).
drawing_frames() { grep -c 'presented [1-9][0-9]* px' "$work/log" || true; }
settle() {
  rm -f "$work/parts.png"
  for _ in $(seq 20); do
    drawn="$(drawing_frames)"
    import -window "$window" "$work/last.png"
    sleep 1
    import -window "$window" "$work/parts.png"
    [ "$(compare -metric AE "$work/last.png" "$work/parts.png" null: 2>&1 || true)" = 0 ] &&
      [ "$(drawing_frames)" = "$drawn" ] && return
    rm -f "$work/parts.png"
  done
  echo "the screen never stood still"; exit 1
}
settle
parts=$(grep -o 'presented [0-9]* px in [0-9]*' "$work/log" |
  awk -v all=$((WIDTH * HEIGHT)) '$2 > 0 && $2 < all' | wc -l)
[ "$parts" -gt 0 ] || { echo "no frame presented a part of the window"; exit 1; }

# The window unmapped and mapped again is drawn whole. A part presented
# after the still shot (a timer of the program's own, a message giving way
# to a hint) changed the screen in between, and the shots are taken again.
for attempt in 1 2 3; do
  still_lines="$(wc -l <"$work/log")"
  count="$(wholes)"
  xdotool windowunmap --sync "$window" windowmap --sync "$window"
  for _ in $(seq 100); do [ "$(wholes)" -gt "$count" ] && break; sleep 0.1; done
  [ "$(wholes)" -gt "$count" ] || { echo "the window mapped again was not drawn whole"; tail -n 20 "$work/log"; exit 1; }
  sleep 1
  import -window "$window" "$work/whole.png"
  changed=$(tail -n +$((still_lines + 1)) "$work/log" | grep -o 'presented [0-9]* px in [0-9]*' |
    awk -v all=$((WIDTH * HEIGHT)) '$2 > 0 && $2 < all' | wc -l)
  [ "$changed" = 0 ] && break
  [ "$attempt" = 3 ] && { echo "the screen kept changing after it stood still"; exit 1; }
  settle
done
differ="$(compare -metric AE "$work/parts.png" "$work/whole.png" null: 2>&1 || true)"
[ "$differ" = "0" ] || {
  box="$(convert "$work/parts.png" "$work/whole.png" -compose difference -composite -threshold 0 -format '%@' info:)"
  echo "$differ pixels differ between the frames presented in parts and the whole frame, within $box;"
  echo "the frames after the screen stood still:"
  tail -n +$((still_lines + 1)) "$work/log" | grep 'presented' || true
  exit 1
}

# A present of a part does not wait for the display as a swap does: frames
# that animate (a text caret blinking) keep its pace all the same (Xvfb's 60 Hz).
press t
xdotool mousemove --window "$window" 400 300 click 1
sleep 0.5
frames() { grep -c 'presented [0-9]* px' "$work/log" || true; }
before="$(frames)"
sleep 2
rate=$((($(frames) - before) / 2))
[ "$rate" -le 70 ] || { echo "$rate frames a second with a caret blinking, past the display's 60"; exit 1; }
