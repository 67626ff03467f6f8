#!/usr/bin/env bash
# In an X server of its own (own_display.sh), the dialogs drawn in the window:
# the launch image edited (Select All), then Ctrl+Q under each sheet and
# in-window file chooser in turn: Layer Properties, New Image, Levels, Curves,
# the Plugin Gallery, and the Open and Save As choosers. Each gives way
# (cancelled, as Escape would) and the quit's question about the unsaved
# image follows; Cancel there keeps the editor for the next one, and after
# the last, Don't Save ends it with exit status 0.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+a
wait_for 'execute Edit(SelectAll)'

question='dialog shown: Save changes to “launch.png”?'
asked=0
# $1: how the sheet opens (xdotool arguments, or "gallery"), $2: the line it
# logs once it stands ready for keys, $3: the line it logs once it has gone.
quit_under() {
  local shown gone
  shown="$(grep -c -F -- "$2" "$work/log" || true)"
  gone="$(grep -c -F -- "$3" "$work/log" || true)"
  if [ "$1" = gallery ]; then
    # Effects ▸ Plugin Gallery…, as plugin_gallery.sh finds it.
    open_menu 352 12 Effects
    click 380 240
  else
    xdotool key --window "$window" "$1"
  fi
  wait_count "$2" $((shown + 1))
  xdotool key --window "$window" ctrl+q
  wait_count "$3" $((gone + 1))
  asked=$((asked + 1))
  wait_count "$question" "$asked"
}
# Cancel: the editor stays, with its image.
keep_editor() {
  xdotool key --window "$window" Escape
  wait_count 'dialog closed: Save changes to “launch.png”?' "$asked"
  kill -0 "$pid" 2>/dev/null || { echo "the editor quit although the question was cancelled ($1)"; cat "$work/log"; exit 1; }
}

quit_under F4 'sheet shown: Layer Properties' 'sheet cancelled: Layer Properties'
keep_editor 'Layer Properties'
quit_under ctrl+n 'sheet shown: New Image' 'sheet cancelled: New Image'
keep_editor 'New Image'
quit_under ctrl+l 'sheet shown: Levels' 'sheet cancelled: Levels'
keep_editor Levels
quit_under ctrl+shift+m 'sheet shown: Curves' 'sheet cancelled: Curves'
keep_editor Curves
quit_under gallery 'sheet shown: Plugin Gallery' 'sheet closed: Plugin Gallery'
keep_editor 'Plugin Gallery'
quit_under ctrl+o 'dialog shown: Open Image' 'quit ends dialog: Open Image'
keep_editor 'Open chooser'
quit_under ctrl+shift+s 'dialog shown: Save Image' 'quit ends dialog: Save Image'

# Don't Save, the question's second button, pressed on the server's own
# keyboard: the editor may be gone before a key sent to its window is let go.
xdotool key --window "$window" Right
sleep 0.5
xdotool key space
for _ in $(seq $((100 * wait_scale))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$pid" 2>/dev/null || { echo "the editor did not quit on Don't Save"; cat "$work/log"; exit 1; }
wait "$pid"
echo "every sheet gave way to Ctrl+Q, the question following"
