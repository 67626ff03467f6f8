#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with the Paintbrush active: one
# click on the options bar's Brush width field starts typing in it, its value
# selected. "24" and Return set the width (the next stroke is 24 pixels wide)
# without the "4" turning the view; a quick Ctrl+A, as `xdotool key` sends
# it, selects the field's text, so "64" replaces it rather than being
# appended, and Select All never runs. The zoom field takes Ctrl+A 33 the same way.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
press b
wait_for 'execute Tool(Select(PaintBrush))'

# The Brush width field in the options bar, and a point on the canvas.
width_field=(389 77)
# Paints a dot and waits for the stroke to report its width.
stroke_width_is() {
  click 500 400
  wait_count "Paintbrush down: .* width $1 px" 1
}

click "${width_field[@]}"
sleep 0.3
xdotool type --window "$window" --delay 60 24
press Return
stroke_width_is 24

click "${width_field[@]}"
sleep 0.3
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" --delay 60 64
sleep 0.3
[ -n "${shots:-}" ] && import -window root "$shots/typed_width.png"
press Return
stroke_width_is 64

# The zoom field, at the toolbar's right.
click 1080 41
sleep 0.3
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" --delay 60 33
press Return
wait_for 'execute View(SetZoomPercent(33))'

if grep -q 'execute View(Rotate\|execute Edit(SelectAll)\|SetZoomPercent([0-9]*33[0-9]\|SetZoomPercent(33[0-9]' "$work/log"; then
  echo "keys typed into a number field ran shortcuts or were appended"; cat "$work/log"; exit 1
fi
