#!/usr/bin/env bash
# Inside the X server that xvfb-run made: the editor owns the clipboard (a
# layer's name copied in Layer Properties), and another program asks for it
# and quits before the answer arrives, 20 times. Each answer then meets a
# window that is gone, an X error: the editor logs it and stays up, its
# sheet still taking keys.
set -euo pipefail

client="$2"
command -v xclip >/dev/null || exit 77
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

press F4
wait_for 'sheet shown: Layer Properties'
# The name field has the keyboard, its text selected.
xdotool key --window "$window" ctrl+a ctrl+c
for _ in $(seq 50); do
  [ -n "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" ] || { echo "the editor does not own the clipboard"; exit 1; }

for _ in $(seq 20); do
  "$client" ask-and-quit
  kill -0 "$pid" 2>/dev/null || { echo "the editor ended"; cat "$work/log"; exit 1; }
done
wait_for 'X error ignored'
press Escape
wait_for 'sheet cancelled: Layer Properties'
kill -0 "$pid" 2>/dev/null || { echo "the editor ended"; cat "$work/log"; exit 1; }
echo "the editor stayed up through $(grep -c 'X error ignored' "$work/log") X errors"
