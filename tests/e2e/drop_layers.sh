#!/usr/bin/env bash
# In an X server of its own (own_display.sh): drops a green PNG on the right half
# of the canvas of an open image, over XDND as a file manager would ($2 is the
# dropping client), and finds it as a new active layer above the image in the
# Layers section; dropped on the left half, the same file opens as an image.
set -euo pipefail

dropper="$2"
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
convert -size 32x32 xc:'#00C000' "PNG32:$work/green.png"

# A real drag leaves the pointer where the files are let go.
drop_at() {
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.3
  "$dropper" "$window" "$1" "$2" "$work/green.png" || { echo "the drop did not go through"; cat "$work/log"; exit 1; }
}

# The canvas spans from the tools panel to the inspector, 280 points wide at
# the right edge: x = 850 lies well right of its middle, x = 200 left of it.
drop_at 850 400
wait_for 'added .*green.png as a layer'
[ "$(grep -c 'opened .*green.png' "$work/log")" = 0 ] || { echo "the drop opened an image"; exit 1; }

# The active layer's row is the 38-point-high patch of the selection blue
# (#1D4E89) in the inspector; its thumbnail shows the dropped green in its top
# left (the 32 × 32 file on the 64 × 48 image, the rest clear), and the row
# below it the opened image's red-to-blue gradient.
wait_thumbnails_after 'as a layer'
xdotool mousemove --window "$window" 640 400 sleep 0.3
import -window root "$work/shot.png"
[ -n "${shots:-}" ] && cp "$work/shot.png" "$shots/drop-layers.png"
top="$(convert "$work/shot.png" -crop 280x820+1000+0 +repage -fill black +opaque '#1D4E89' -fill white -opaque '#1D4E89' \
  -define connected-components:verbose=true -define connected-components:area-threshold=200 \
  -connected-components 4 null: | awk '$2 ~ /x38\+/ && $NF == "srgb(255,255,255)" { print $2; exit }' | cut -d+ -f3)"
[ -n "$top" ] || { echo "no active layer row on screen"; exit 1; }
pixel() { convert "$work/shot.png" -crop "1x1+$1+$2" -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:; }
read -r r g b <<<"$(pixel 1052 $((top + 12)))"
[ "$g" -gt 150 ] && [ "$r" -lt 60 ] && [ "$b" -lt 60 ] || { echo "the active row shows $r $g $b, not the dropped green"; exit 1; }
read -r r g b <<<"$(pixel 1064 $((top + 59)))"
[ "$r" -gt 60 ] && [ "$g" -lt 60 ] && [ "$b" -gt 60 ] || { echo "the row below shows $r $g $b, not the opened image"; exit 1; }

# Left of the middle the file opens as an image of its own.
drop_at 200 400
timeout $((10 * wait_scale)) xdotool search --sync --name 'green.png' >/dev/null || { echo "the left drop opened nothing"; cat "$work/log"; exit 1; }
[ "$(grep -c 'added .*green.png as a layer' "$work/log")" = 1 ] || { echo "the left drop added a layer"; exit 1; }
