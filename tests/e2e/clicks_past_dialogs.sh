#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with the Paintbrush active: clicks
# aimed at a dialog or a sheet never paint into the picture under them.
# The in-window Open chooser opens a file on the second press of a
# double-click, held until the file has opened, over the canvas where the
# new picture shows; and a click lands where the progress sheet's Cancel
# was, just as the effect finishes. Neither paints: History keeps no
# Paintbrush step and the pen log shows no press.
set -euo pipefail

export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
launch_image="$(mktemp --suffix=.png)"
convert -size 1600x1000 gradient:white-gray "PNG32:$launch_image"
source "$(dirname "$0")/editor.sh" "$1" debug
rm -f "$launch_image"
xdotool windowfocus --sync "$window"
mkdir -p "$work/pictures"
convert -size 1600x1000 gradient:yellow-green "PNG32:$work/pictures/field.png"

# The presses the canvas handed to a tool, as the pen log counts them.
tool_presses() { grep -c 'press Primary at' "$work/log" || true; }
# A command whose execution the log shows, so that every event sent before it has been handled.
handled_so_far() {
  xdotool key --window "$window" b
  wait_count 'execute Tool(Select(PaintBrush))' "$1"
}

wait_for 'first frame drawn'
handled_so_far 1

# The chooser's path field, and its first row, over the canvas.
xdotool key --window "$window" ctrl+o
wait_for 'dialog shown: Open Image'
click 700 182
sleep 0.3
xdotool type --window "$window" --delay 30 "$work/pictures"
press Return
wait_for "the chooser lists 1 entries of $work/pictures\$"
sleep 0.3
# The second press opens the file and stays down until the picture has
# opened. On a busy machine both clicks may fall into one frame and count as
# one: the button is then let go and the double-click tried again.
opened="opened $work/pictures/field.png"
for _ in 1 2 3; do
  xdotool mousemove --window "$window" 450 220 sleep 0.3 mousedown 1 sleep 0.05 mouseup 1 sleep 0.08 mousedown 1
  for _ in $(seq $((30 * wait_scale))); do
    grep -q "$opened" "$work/log" && break
    sleep 0.1
  done
  grep -q "$opened" "$work/log" && break
  xdotool mouseup 1 sleep 0.5
done
wait_for "$opened"
timeout $((10 * wait_scale)) xdotool search --sync --name 'field.png' >/dev/null
xdotool sleep 0.2 mousemove --window "$window" 470 240 sleep 0.2 mouseup 1
handled_so_far 2
[ -n "${shots:-}" ] && import -window root "$shots/opened.png"
[ "$(tool_presses)" = 0 ] || { echo "the double-click in the chooser painted into the picture"; cat "$work/log"; exit 1; }

# Invert Colors runs under the progress sheet, and a click follows the key,
# about where the sheet's Cancel stands (right of the top centre), a little
# later on each try, until one lands just after the sheet closed: the editor
# says it left that press to the sheet. A press that painted is a fault when
# it came within a quarter second of the sheet closing (by the editor's own
# clock); one that came while the sheet was open, or later, proves nothing.
seconds_of() { awk -F'[][ :]' '{ print $3 * 3600 + $4 * 60 + $5 }' <<<"$1"; }
xdotool mousemove --window "$window" 620 200
left_to_sheet=0
# The sheet closes when the effect is applied, or cancelled by a click on Cancel.
closed='effect \(applied\|cancelled\): Invert Colors'
for delay in 0.05 0.1 0.15 0.2 0.25 0.3 0.4 0.5 0.6 0.8; do
  presses="$(tool_presses)"
  applied="$(grep -c "$closed" "$work/log" || true)"
  xdotool key --window "$window" ctrl+shift+i sleep "$delay" mousedown 1 sleep 0.05 mouseup 1
  wait_count "$closed" $((applied + 1))
  handled_so_far $((3 + ${try:-0}))
  try=$((${try:-0} + 1))
  if grep -q 'a press just after a sheet or dialog closed' "$work/log"; then left_to_sheet=1; break; fi
  [ "$(tool_presses)" = "$presses" ] && continue
  gap="$(awk -v a="$(seconds_of "$(grep "$closed" "$work/log" | tail -n 1)")" \
    -v p="$(seconds_of "$(grep 'press Primary at' "$work/log" | tail -n 1)")" 'BEGIN { print p - a }')"
  awk -v g="$gap" 'BEGIN { exit !(g > 0.25) }' || {
    echo "a click $gap s after the progress sheet closed painted"; cat "$work/log"; exit 1
  }
done
[ "$left_to_sheet" = 1 ] || { echo "no click landed just after the progress sheet closed"; cat "$work/log"; exit 1; }
[ -n "${shots:-}" ] && import -window root "$shots/inverted.png"

# The tool still paints on a click of its own.
xdotool sleep 0.5
click 600 400
wait_for 'press Primary at'
