#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with no dialog program to start:
# keys typed while the in-window chooser's file-type list is open are the
# list's. With a file selected, Backspace neither goes to the parent folder
# nor opens the file; Escape closes the list alone. Down and Return pick the
# next file type, Up and Return the first again, and the list closes without
# the chooser opening the file; the next Escape closes the chooser.
set -euo pipefail

export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

xdotool key --window "$window" ctrl+o
wait_for 'dialog shown: Open Image'
wait_for "the chooser lists 1 entries of $work\$"
# The listing's first row, launch.png, selected: Return alone would open it.
click 475 221
# The file-type list at the chooser's bottom right.
click 850 631
wait_for 'list shown in dialog: Open Image'
[ -z "${shots:-}" ] || import -window root "$shots/chooser_list.png"
listed="$(grep -c 'the chooser lists' "$work/log")"
opened="$(grep -c "opened $work/launch.png" "$work/log" || true)"
press BackSpace
press Escape
wait_for 'list closed in dialog: Open Image'
wait_for 'Escape closed the list'
[ -z "${shots:-}" ] || import -window root "$shots/chooser_list_closed.png"
[ "$(grep -c 'the chooser lists' "$work/log")" = "$listed" ] ||
  { echo "Backspace behind the list went to another folder"; cat "$work/log"; exit 1; }
[ "$(grep -c "opened $work/launch.png" "$work/log" || true)" = "$opened" ] && ! grep -q 'dialog closed: Open Image' "$work/log" ||
  { echo "Escape behind the list answered the chooser"; cat "$work/log"; exit 1; }

# Down and Return, then Up and Return, at the list: each picks a file type and closes the list.
for step in 1 2; do
  click 850 631
  wait_count 'list shown in dialog: Open Image' $((step + 1))
  if [ "$step" = 1 ]; then press Down; else press Up; fi
  [ -z "${shots:-}" ] || import -window root "$shots/chooser_list_moved_$step.png"
  press Return
  wait_count 'list closed in dialog: Open Image' $((step + 1))
  wait_count "the chooser's file type:" "$step"
done
first="$(grep -o "the chooser's file type: .*" "$work/log" | sed -n 1p)"
second="$(grep -o "the chooser's file type: .*" "$work/log" | sed -n 2p)"
[ "$first" != "$second" ] || { echo "Down and Up picked the same type: $first"; exit 1; }
[ "$(grep -c "opened $work/launch.png" "$work/log" || true)" = "$opened" ] && ! grep -q 'dialog closed: Open Image' "$work/log" ||
  { echo "Return at the list answered the chooser"; cat "$work/log"; exit 1; }
press Escape
wait_for 'dialog closed: Open Image'
[ "$(grep -c "opened $work/launch.png" "$work/log" || true)" = "$opened" ] || { echo "the chooser opened the file"; exit 1; }
quit_editor
