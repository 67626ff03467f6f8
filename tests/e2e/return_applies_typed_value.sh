#!/usr/bin/env bash
# In an X server of its own (own_display.sh): Return means one thing in every
# sheet. Return in a field being typed commits what was typed and applies the
# sheet with it at once: a radius typed into Gaussian Blur's slider after a
# Ctrl+click, and an angle typed the same way into Rotate / Zoom's.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# A Ctrl+click on the slider at ($1, $2) turns it into a text field; $3 is typed there, then one Return.
type_and_return() {
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.2 keydown ctrl sleep 0.1 mousedown 1 sleep 0.2 mouseup 1 \
    sleep 0.1 keyup ctrl sleep 0.3
  xdotool type --window "$window" --delay 100 "$3"
  press Return
}
# The last line of the log that holds $1 holds $2 as well.
answered_with() {
  wait_for "$1"
  grep "$1" "$work/log" | tail -n 1 | grep -q "$2" || { echo "not answered with $2"; cat "$work/log"; exit 1; }
}

open_gaussian_blur
wait_for 'sheet shown: Gaussian Blur'
# The Radius slider at the sheet's top right.
type_and_return 1100 156 6
wait_for 'Return committed the typed field'
answered_with 'effect confirmed: Gaussian Blur' 'with Int(6)$'
wait_for 'effect recorded: Gaussian Blur'

xdotool key --window "$window" ctrl+alt+z
wait_for 'sheet shown: Rotate / Zoom'
# The Angle slider at the sheet's top right.
type_and_return 1100 156 90
wait_count 'Return committed the typed field' 2
answered_with 'rotate / zoom recorded' 'angle 90,'
[ -z "${shots:-}" ] || import -window root "$shots/return_applies_rotate.png"
