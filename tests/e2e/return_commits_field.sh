#!/usr/bin/env bash
# Inside the X server that xvfb-run made: Return means one thing in every
# sheet. Return in a field being typed keeps what was typed and leaves the
# sheet open; Return elsewhere is the sheet's default button. Gaussian Blur's
# Radius slider, typed after Ctrl+click, and Layer Properties' name field, each
# take one Return, and the next one applies the sheet.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
never_logged() { ! grep -q "$1" "$work/log" || { echo "$2"; cat "$work/log"; exit 1; }; }

open_gaussian_blur
wait_for 'sheet shown: Gaussian Blur'
# The Radius slider at the sheet's top right: Ctrl+click turns it into a text field.
xdotool mousemove --window "$window" 1100 156 sleep 0.2 keydown ctrl sleep 0.1 mousedown 1 sleep 0.2 mouseup 1 \
  sleep 0.1 keyup ctrl sleep 0.3
xdotool type --window "$window" --delay 100 '6'
press Return
wait_for 'Return kept the typed field'
wait_count 'effect preview started: Gaussian Blur' 2
[ -z "${shots:-}" ] || import -window root "$shots/blur_field_kept.png"
never_logged 'effect recorded: Gaussian Blur' "Return in the typed radius applied the sheet"
press Return
wait_for 'effect recorded: Gaussian Blur'

press F4
wait_for 'sheet shown: Layer Properties'
xdotool type --window "$window" --delay 60 'Kept'
press Return
wait_count 'Return kept the typed field' 2
never_logged 'sheet confirmed: Layer Properties' "Return in the typed name applied the sheet"
press Return
wait_for 'sheet confirmed: Layer Properties'
