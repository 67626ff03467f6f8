#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with no dialog program to start:
# Save As… with a JPEG name typed into the in-window chooser and Return
# pressed twice at once. The typed name is still reaching the chooser a key a
# frame when both Returns come, so the second waits until after the first has
# answered: it is the save sheet's, which the answer opens while its file size
# is still being worked out, and it confirms the sheet. An Escape typed the
# same way cancels it.
set -euo pipefail

out="$(mktemp -d)"
export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
launch_image="$(mktemp --suffix=.jpg)"
convert -size 2400x1600 plasma:fractal -seed 3 -quality 92 "$launch_image"
source "$(dirname "$0")/editor.sh" "$1" debug
rm -f "$launch_image"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$out"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# Waits for the sheet's answer to the key typed after the chooser's Return:
# the sheet standing shown without one means the key was lost.
answer_of_sheet() {
  local sheets="$1" line=""
  for _ in $(seq $((100 * wait_scale))); do
    line="$(grep -o 'sheet \(confirmed\|cancelled\|shown\): Save.*' "$work/log" | sed -n "$((sheets + 1))p")"
    [ -n "$line" ] && break
    sleep 0.1
  done
  echo "$line"
}

# Round one: Return, Return.
xdotool key --window "$window" ctrl+shift+s
wait_count 'dialog shown: Save Image' 1
xdotool type --delay 0 --window "$window" "$out/kept.jpg"
xdotool key --delay 40 --window "$window" Return Return
answer="$(answer_of_sheet 0)"
[ "$answer" = "sheet confirmed: Save as JPEG" ] ||
  { echo "the second Return did not confirm the sheet: ${answer:-nothing}"; cat "$work/log"; exit 1; }
wait_for_file "$out/kept.jpg"
# The save has ended once the window is named after its file.
timeout $((10 * wait_scale)) xdotool search --sync --name 'kept.jpg' >/dev/null ||
  { echo "the save never finished"; cat "$work/log"; exit 1; }

# Round two: Return, Escape.
sheets="$(grep -c 'sheet \(confirmed\|cancelled\|shown\): Save' "$work/log")"
xdotool key --window "$window" ctrl+shift+s
wait_count 'dialog shown: Save Image' 2
xdotool type --delay 0 --window "$window" "$out/cancelled.jpg"
xdotool key --delay 40 --window "$window" Return Escape
answer="$(answer_of_sheet "$sheets")"
[ "$answer" = "sheet cancelled: Save as JPEG" ] ||
  { echo "the Escape did not cancel the sheet: ${answer:-nothing}"; cat "$work/log"; exit 1; }
sleep 1
[ ! -e "$out/cancelled.jpg" ] || { echo "the cancelled sheet saved"; exit 1; }
quit_editor
