#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a flat 320 × 200 PNG at
# 100 % and, the Paintbrush's button held, moves the pointer twice. The frame
# that takes the second move shows the stroke up to the point the pointer
# reached, bend and all, while the button is still down: the picture it
# reports complete comes before any later frame, and the stroke's newest
# piece, which the next move would reshape, is painted on screen.
set -euo pipefail

images="$(mktemp -d)"
convert -size 320x200 xc:'#F2C94C' "PNG32:$images/flat.png"
launch_image="$images/flat.png"
source "$(dirname "$0")/editor.sh" "$1" "debug,brelva::frame=trace"
trap 'xdotool mouseup 1 2>/dev/null || true; kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
# The canvas's part of the screen: the Layers section shows the image too.
find_on_screen '#F2C94C' 320x200 900x700+84+94
ix=$x
iy=$y

# The press paints its dot (one sweep); the second move fixes the piece to
# the first (another) and leaves the piece from there to itself drawn ahead.
xdotool mousemove --window "$window" $((ix + 40)) $((iy + 100)) sleep 0.3 mousedown 1 sleep 0.3
xdotool mousemove --window "$window" $((ix + 120)) $((iy + 100)) sleep 0.3
xdotool mousemove --window "$window" $((ix + 200)) $((iy + 60))
wait_count 'sweep coverage over' 2
wait_canvas_after 'sweep coverage over'
import -window root "$work/shot.png"
# The frame that took the move drew the picture complete itself.
awk 'index($0, "sweep coverage over") { seen = 1; frames = 0; next }
     seen && /frame [0-9.]* ms/ { ++frames }
     seen && index($0, "canvas complete") { done = frames }
     END { exit done != 0 }' "$work/log" ||
  { echo "the picture with the move came only in a later frame"; grep -E 'sweep|frame [0-9.]* ms|canvas complete' "$work/log" | tail -n 20; exit 1; }

# The stroke is black, the image a light yellow: a point is painted when the
# darkest pixel near it is dark. Three quarters of the way along the newest
# piece, clear of the pointer's outline; and the first piece's middle.
convert "$work/shot.png" -crop "320x200+$ix+$iy" +repage -colorspace gray "$work/image.png"
darkest() { convert "$work/image.png" -crop "7x7+$(($1 - 3))+$(($2 - 3))" -format '%[fx:int(255*minima)]' info:; }
for point in "180 70" "80 100"; do
  read -r px py <<<"$point"
  [ "$(darkest "$px" "$py")" -lt 100 ] ||
    { echo "while held, the stroke is not painted at ($px, $py): darkest grey $(darkest "$px" "$py")"; exit 1; }
done
xdotool mouseup 1
wait_for 'Paintbrush up at'
