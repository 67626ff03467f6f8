#!/usr/bin/env bash
# Inside the X server that xvfb-run made: opens the File menu with the mouse
# and chooses New…, then selects all on the launch image and undoes it with
# Ctrl+Z, reading the executed commands from the editor's debug log.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"

# The GUI reads the mouse button once a frame, so each click is held over a
# few frames: a press and release inside one frame would go unseen on a busy
# machine.
click() {
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2 mouseup 1
}

# "File" is the first title of the bar at the window's top left; "New…" its first item.
wait_for 'first frame drawn'
click 18 10
sleep 0.5
click 40 36
wait_for 'execute File(New)'

xdotool key --window "$window" ctrl+a
wait_for 'execute Edit(SelectAll)'
xdotool key --window "$window" ctrl+z
wait_for 'execute Edit(Undo)'
