#!/usr/bin/env bash
# In an X server of its own (own_display.sh): resizes the 64 × 48 launch image to
# half its width with Image → Resize (Ctrl+R; the ratio lock halves the height
# too), saves it with File → Save As… (Ctrl+Shift+S) as PNG into a test folder
# that a stand-in for the dialog program names, confirms the save sheet, and
# checks that the file has the new size.
set -euo pipefail

out="$(mktemp -d)"
dialog_answers=("$out/resized.png")
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$out"' EXIT
xdotool windowfocus --sync "$window"

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+r
wait_for 'execute Image(Resize)'
# The width field has the keyboard focus when the sheet appears. The keys
# reach the window in the order sent: Return comes after the digits.
wait_for 'sheet shown: Resize Image'
xdotool type --window "$window" --delay 100 '32'
press Return
for _ in $(seq $((50 * wait_scale))); do
  xdotool search --name 'launch.png •' >/dev/null 2>&1 && break
  sleep 0.2
done

xdotool key --window "$window" ctrl+shift+s
wait_for 'execute File(SaveAs)'
# PNG has options: the save sheet opens after the panel.
confirm_save_sheet "$out/resized.png"
grep -q -- '--save' "$work/asked" || { echo "no save panel was asked for"; cat "$work/log"; exit 1; }
size="$(identify -format '%wx%h' "$out/resized.png")"
[ "$size" = "32x24" ] || { echo "the saved image is $size, not 32x24"; cat "$work/log"; exit 1; }
quit_editor
