#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with no dialog program to start: in
# the Save chooser's name field, over a large picture, Ctrl+A followed at once
# by more keys, 20 times: every key reaches the field, in order, the first
# one after the chord included.
set -euo pipefail

export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
launch_image="$(mktemp --suffix=.png)"
convert -size 3000x2000 plasma:fractal -seed 5 "PNG24:$launch_image"
source "$(dirname "$0")/editor.sh" "$1" debug
rm -f "$launch_image"
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

xdotool key --window "$window" ctrl+shift+s
wait_for 'dialog shown: Save Image'
for i in $(seq 10 29); do
  # The chord and the keys after it leave xdotool with no pause between them.
  xdotool key --delay 0 --window "$window" ctrl+a q a b "${i:0:1}" "${i:1:1}"
  wait_for "the chooser's name: .*ab$i\$"
  name="$(grep -o "the chooser's name: .*" "$work/log" | tail -n 1)"
  [ "$name" = "the chooser's name: qab$i" ] || { echo "try $i: $name"; exit 1; }
done
echo "20 chords, no key lost"
