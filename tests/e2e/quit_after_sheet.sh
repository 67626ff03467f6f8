#!/usr/bin/env bash
# In an X server of its own (own_display.sh): the key that closes a sheet and
# a Ctrl+Q typed right after it reach the editor together, while it is busy
# (stopped here until both are sent). The frame logic takes the Ctrl+Q only
# after the sheet has closed, so the editor quits.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
xdotool windowfocus --sync "$window"

xdotool key --window "$window" ctrl+comma
wait_for 'sheet shown: Preferences'
kill -STOP "$pid"
sent=0
xdotool key --window "$window" Escape ctrl+q || sent=$?
continue_editor
[ "$sent" -eq 0 ] || { echo "the keys could not be sent"; exit 1; }
for _ in $(seq $((100 * wait_scale))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$pid" 2>/dev/null || { echo "the Ctrl+Q typed after the sheet's Escape was lost"; cat "$work/log"; exit 1; }
grep -q 'sheet closed: Preferences' "$work/log" || { echo "the sheet did not close"; cat "$work/log"; exit 1; }
echo "quit after the sheet closed"
