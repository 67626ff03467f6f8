#!/usr/bin/env bash
# In an X server of its own (own_display.sh): puts a 300 × 200 PNG on the X
# clipboard with xclip, presses Paste into New Image (Ctrl+Alt+V) in the
# running editor and checks that a new 300 × 200 image appeared, then saves
# it with Ctrl+S through the save panel and the save sheet and checks the
# written file's size.
set -euo pipefail

command -v xclip >/dev/null || exit 77
out="$(mktemp -d)"
dialog_answers=("$out/pasted.png")
source "$(dirname "$0")/editor.sh" "$1" info
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$out"' EXIT
xdotool windowfocus --sync "$window"

convert -size 300x200 xc:'#20a040' "PNG32:$work/clip.png"
put_on_clipboard "$work/clip.png"

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+alt+v
wait_for 'new image 300 × 200 from the clipboard'
timeout $((10 * wait_scale)) xdotool search --sync --name 'Untitled' >/dev/null

# An image never saved asks for a place first; PNG has options, so the save sheet follows.
xdotool key --window "$window" ctrl+s
confirm_save_sheet "$out/pasted.png"
size="$(identify -format '%wx%h' "$out/pasted.png")"
[ "$size" = "300x200" ] || { echo "saved image is $size"; exit 1; }
echo "pasted a 300 × 200 image into a new document"
