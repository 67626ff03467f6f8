#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with no dialog program to start:
# text with emoji on the clipboard, another program's, pasted with Ctrl+V
# into Layer Properties' name and into the Save chooser's name, keeps every
# character, and so does the name copied back out of its field: the saved file has that name, and its layer that name, byte for
# byte.
set -euo pipefail

probe="$2"
command -v xclip >/dev/null || exit 77
export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

text='a😀b🚀c'
printf '%s' "$text" | xclip -selection clipboard -i
for _ in $(seq 50); do
  [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$text" ] && break
  sleep 0.1
done

press F4
wait_for 'sheet shown: Layer Properties'
# The name field has the keyboard, its text selected: the paste replaces it.
xdotool key --window "$window" ctrl+v
wait_count 'pasted 11 bytes' 1
press Return
wait_for 'sheet confirmed: Layer Properties'

# Copied back out of the field, the name reaches other programs whole, not as
# the stand-ins the field holds it by.
printf 'other' | xclip -selection clipboard -i
press F4
wait_count 'sheet shown: Layer Properties' 2
xdotool key --window "$window" ctrl+a ctrl+c
copied=
for _ in $(seq 50); do
  copied="$(timeout 2 xclip -selection clipboard -o 2>/dev/null || true)"
  [ "$copied" = "$text" ] && break
  sleep 0.1
done
[ "$copied" = "$text" ] || { echo "copied from the name field: $(printf '%s' "$copied" | od -An -tx1)"; exit 1; }
press Escape
wait_for 'sheet cancelled: Layer Properties'

xdotool key --window "$window" ctrl+shift+s
wait_for 'dialog shown: Save Image'
xdotool key --window "$window" ctrl+a ctrl+v
wait_count 'pasted 11 bytes' 2
xdotool type --window "$window" --delay 60 '.brv'
wait_for "the chooser's name: $text.brv\$"
press Return
wait_for 'dialog closed: Save Image'
grep -q 'sheet shown: Save' "$work/log" && press Return
wait_for_file "$work/$text.brv"
"$probe" layers "$work/$text.brv" >"$work/layers.txt"
grep -qx "0 raster \"$text\" visible" "$work/layers.txt" || { echo "saved layers:"; cat "$work/layers.txt"; exit 1; }
echo "pasted $text whole into a layer's name and a file's name"
