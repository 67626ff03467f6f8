#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a PNG, adds two layers,
# drags the top row of the Layers section below the bottom one and sees the
# dragged layer, still the active one, highlighted in the bottom row; one
# undo brings the highlight back to the top row.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
# The image stays unsaved: the editor is ended by the trap, not asked to quit.
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

xdotool key --window "$window" ctrl+shift+n
xdotool key --window "$window" ctrl+shift+n
for _ in $(seq $((50 * wait_scale))); do
  [ "$(grep -c 'execute Layer(Add)' "$work/log")" = "2" ] && break
  sleep 0.1
done
[ "$(grep -c 'execute Layer(Add)' "$work/log")" = "2" ] || { echo "two layers were not added"; cat "$work/log"; exit 1; }

# The active layer's row is the only 38-point-high patch of the selection
# blue (#1D4E89) in the inspector, the right-hand 280 points of the window;
# prints its top. Rows are found again after each step, as the drag and the
# undo move them.
active_row_top() {
  import -window root "$work/shot.png"
  convert "$work/shot.png" -crop 280x820+1000+0 +repage -fill black +opaque '#1D4E89' -fill white -opaque '#1D4E89' \
    -define connected-components:verbose=true -define connected-components:area-threshold=200 \
    -connected-components 4 null: | awk '$2 ~ /x38\+/ && $NF == "srgb(255,255,255)" { print $2; exit }' | cut -d+ -f3
}
# Whether the row whose top is $1 shows the opened image's thumbnail: the
# middle of its red-to-blue gradient.
shows_background() {
  local rgb
  rgb="$(convert "$work/shot.png" -crop "1x1+1064+$(($1 + 19))" -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)"
  read -r r g b <<<"$rgb"
  [ "$r" -gt 60 ] && [ "$g" -lt 60 ] && [ "$b" -gt 60 ]
}

# Layer 3 is active on top; the opened image two rows below it.
wait_thumbnails_after 'execute Layer(Add)'
top="$(active_row_top)"
[ -n "$top" ] || { echo "no active layer row on screen"; exit 1; }
shows_background $((top + 80)) || { echo "the opened image is not the bottom row"; exit 1; }

# Press on the top row, move below the bottom row in steps, release.
x=1200
xdotool mousemove --window "$window" "$x" $((top + 19)) sleep 0.3 mousedown 1 sleep 0.2
for step in $(seq 1 10); do
  xdotool mousemove --window "$window" "$x" $((top + 19 + step * 12)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1
wait_for 'execute Layer(Move { from: 2, to: 0 })'
# Off the rows, held over frames so that no row stays lit by the pointer.
xdotool mousemove --window "$window" 640 400 sleep 0.5
wait_thumbnails_after 'execute Layer(Move'
# The dragged layer, still active, now lies just below the opened image.
moved="$(active_row_top)"
[ -n "$moved" ] && shows_background $((moved - 40)) || { echo "the dragged layer is not the bottom row"; exit 1; }

# The move was one history step: one undo puts the layer back on top.
xdotool key --window "$window" ctrl+z
wait_for 'execute Edit(Undo)'
wait_thumbnails_after 'execute Edit(Undo)'
back="$(active_row_top)"
[ -n "$back" ] && shows_background $((back + 80)) || { echo "one undo did not bring the layer back on top"; exit 1; }
[ "$(grep -c 'execute Layer(Move' "$work/log")" = "1" ] || { echo "the drag queued more than one move"; exit 1; }
