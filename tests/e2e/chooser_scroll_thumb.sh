#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with no dialog program to start:
# the editor's own file chooser on a folder of 200,000 files. Its listing's
# scroll thumb, dragged to the bottom in one burst of pointer events, shows
# the last row; dragged back to the top and down again with moves 20 ms
# apart, it shows the first row and then the last again. Every pointer event
# reaches the thumb, however many arrive between two frames.
set -euo pipefail

export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
many="$work/many"
count=200000
mkdir "$many"
(cd "$many" && seq -f 'picture%06g.png' "$count" | xargs touch)

# The chooser, 820 × 560 in the middle of the 1280 × 820 window: its path
# field, and the scroll bar along its listing's right edge from the top of
# the listing to the bottom.
path_field=(700 182)
bar_x=1030
bar_top=204
bar_bottom=610

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+o
wait_for 'dialog shown: Open Image'
wait_for 'the chooser lists'
click "${path_field[@]}"
sleep 0.3
xdotool type --window "$window" --delay 30 "$many"
sleep 0.3
press Return
wait_for "the chooser lists $count entries of $many\$"
wait_for "the chooser shows rows 1 to [0-9]* of $count\$"
[ -n "${shots:-}" ] && import -window root "$shots/chooser_thumb_top.png"

last_row="the chooser shows rows [0-9]* to $count of $count\$"
first_row="the chooser shows rows 1 to [0-9]* of $count\$"
# moves FROM TO STEP PAUSE: xdotool's commands for moves along the bar from y FROM to y TO in steps of STEP,
# PAUSE seconds apart (none for 0).
moves() {
  local y
  for y in $(seq "$1" "$3" "$2"); do
    printf 'mousemove --window %s %s %s ' "$window" "$bar_x" "$y"
    [ "$4" = 0 ] || printf 'sleep %s ' "$4"
  done
}

# One burst: the press, every move and the release reach the editor together.
xdotool mousemove --window "$window" "$bar_x" "$((bar_top + 4))" sleep 0.3
# shellcheck disable=SC2046
xdotool mousedown 1 $(moves "$((bar_top + 8))" "$((bar_bottom + 40))" 12 0) mouseup 1
wait_for "$last_row"
[ -n "${shots:-}" ] && import -window root "$shots/chooser_thumb_bottom.png"

# Back up and down again, the moves 20 ms apart.
xdotool mousemove --window "$window" "$bar_x" "$((bar_bottom - 4))" sleep 0.3
# shellcheck disable=SC2046
xdotool mousedown 1 $(moves "$((bar_bottom - 8))" "$((bar_top - 40))" -12 0.02) mouseup 1
wait_for "$first_row"
wait_count "the chooser shows rows 1 to" 2
xdotool mousemove --window "$window" "$bar_x" "$((bar_top + 4))" sleep 0.3
# shellcheck disable=SC2046
xdotool mousedown 1 $(moves "$((bar_top + 8))" "$((bar_bottom + 40))" 12 0.02) mouseup 1
wait_count "$last_row" 2

press Escape
wait_for 'dialog closed: Open Image'
quit_editor
