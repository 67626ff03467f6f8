#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens the File menu with the mouse
# and chooses New…, takes the size its sheet offers, then selects all on the
# new image and undoes it with Ctrl+Z, and checks that an open menu keeps the
# keys until Escape closes it, reading the executed commands from the
# editor's debug log.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"

# "File" is the first title of the bar at the window's top left; "New…" its first item.
wait_for 'first frame drawn'
open_menu 18 10 File
click 40 36
wait_for 'execute File(New)'
# New… asks for the size first; Enter, held over a few frames, takes the one offered.
wait_for 'sheet shown: New Image'
xdotool keydown --window "$window" Return sleep 0.2 keyup --window "$window" Return
timeout $((10 * wait_scale)) xdotool search --sync --name 'Untitled' >/dev/null

xdotool key --window "$window" ctrl+a
wait_for 'execute Edit(SelectAll)'
xdotool key --window "$window" ctrl+z
wait_for 'execute Edit(Undo)'

# An open menu has the keyboard: Ctrl+A goes nowhere until Escape closes it.
open_menu 18 10 File
xdotool key --window "$window" ctrl+a
sleep 0.5
xdotool key --window "$window" Escape
sleep 0.5
xdotool key --window "$window" ctrl+a
for _ in $(seq $((100 * wait_scale))); do
  [ "$(grep -c 'execute Edit(SelectAll)' "$work/log")" -ge 2 ] && break
  sleep 0.1
done
sleep 0.5
count="$(grep -c 'execute Edit(SelectAll)' "$work/log")"
[ "$count" -eq 2 ] || { echo "Select All ran $count times, not twice"; cat "$work/log"; exit 1; }
