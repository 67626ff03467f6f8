#!/usr/bin/env bash
# In an X server of its own (own_display.sh): Save As… (Ctrl+Shift+S) with the
# dialog program forced off, so the file panel shows in the window and the
# Ctrl and Shift of the shortcut are let go while it runs. Back in the JPEG
# save sheet a drag along the Quality slider must move its value (a Ctrl
# thought still down would turn the slider into a text field), and the saved
# file carries the dragged quality.
set -euo pipefail

out="$(mktemp -d)"
export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$out"' EXIT
xdotool windowfocus --sync "$window"

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+shift+s
wait_for 'dialog shown: Save Image'
# The panel's path field has the whole path selected: typing replaces it.
xdotool type --window "$window" --delay 30 "$out/dragged.jpg"
sleep 0.3
press Return
wait_for 'sheet shown: Save'
# The Quality slider of the sheet at the top of the window, from 95 leftwards.
xdotool mousemove --window "$window" 670 122 sleep 0.2 mousedown 1 sleep 0.2 \
  mousemove --window "$window" 640 122 sleep 0.2 mousemove --window "$window" 600 122 sleep 0.3 mouseup 1
sleep 0.4
[ -n "${shots:-}" ] && import -window root "$shots/dragged.png"
confirm_save_sheet "$out/dragged.jpg"
quality="$(identify -format '%Q' "$out/dragged.jpg")"
[ "$quality" -lt 90 ] || { echo "the drag left the quality at $quality"; cat "$work/log"; exit 1; }
quit_editor
