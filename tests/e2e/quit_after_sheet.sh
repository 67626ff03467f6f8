#!/usr/bin/env bash
# In an X server of its own (own_display.sh): what closes a sheet, the Escape
# key or a click on Done ($2: escape or done), and a Ctrl+Q typed right after
# it reach the editor together while it is busy (stopped here until all are
# sent). The frame logic takes the Ctrl+Q only once the sheet has closed, so
# the editor quits.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
xdotool windowfocus --sync "$window"

case "$2" in
  escape) closing=(key --window "$window" Escape) ;;
  # Done, as preferences_kept.sh finds it, pressed and let go between two frames.
  done) closing=(mousemove --window "$window" 883 306 mousedown 1 mouseup 1) ;;
  *) echo "usage: $0 EDITOR escape|done"; exit 2 ;;
esac
xdotool key --window "$window" ctrl+comma
wait_for 'sheet shown: Preferences'
kill -STOP "$pid"
sent=0
xdotool "${closing[@]}" key --window "$window" ctrl+q || sent=$?
continue_editor
[ "$sent" -eq 0 ] || { echo "the input could not be sent"; exit 1; }
for _ in $(seq $((100 * wait_scale))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$pid" 2>/dev/null || { echo "the Ctrl+Q typed after closing the sheet ($2) was lost"; cat "$work/log"; exit 1; }
grep -q 'sheet closed: Preferences' "$work/log" || { echo "the sheet did not close"; cat "$work/log"; exit 1; }
echo "quit after the sheet closed ($2)"
