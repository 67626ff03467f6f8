#!/usr/bin/env bash
# In an X server of its own (own_display.sh): edits the launch image (Select All),
# presses Ctrl+Q and answers the unsaved-changes question: Cancel keeps the
# editor running, Don't Save quits it with exit status 0. With "program" as
# $2 a stand-in for the dialog program answers; with "in-window" the dialog
# program cannot be started and the question is drawn in the window, answered
# with the keyboard.
set -euo pipefail

mode="$2"
dialogs="$(mktemp -d)"
if [ "$mode" = program ]; then
  export BRELVA_DIALOG_PROGRAM="$(dirname "$0")/answer_dialog.sh"
else
  export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
fi
export BRELVA_TEST_DIALOGS="$dialogs"
printf 'cancel\nextra\n' >"$dialogs/answers"
touch "$dialogs/asked"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$dialogs"' EXIT
xdotool windowfocus --sync "$window"

wait_for() {
  for _ in $(seq $((100 * wait_scale))); do
    [ "$(grep -c "$2" "$1")" -ge "$3" ] && return 0
    sleep 0.1
  done
  echo "never seen $3 times: $2"; cat "$work/log" "$dialogs/asked"; exit 1
}

# Asks the question for the n-th time and waits until it is shown.
ask() {
  xdotool key --window "$window" ctrl+q 2>/dev/null || true
  if [ "$mode" = program ]; then
    wait_for "$dialogs/asked" 'Save changes to “launch.png”?' "$1"
  else
    wait_for "$work/log" 'dialog shown: Save changes to “launch.png”?' "$1"
  fi
}

wait_for "$work/log" 'first frame drawn' 1
xdotool key --window "$window" ctrl+a
wait_for "$work/log" 'execute Edit(SelectAll)' 1

ask 1
if [ "$mode" != program ]; then
  xdotool key --window "$window" Escape
  wait_for "$work/log" 'dialog closed: Save changes to “launch.png”?' 1
fi
# Whether the editor is still running a while after the answer.
sleep 1
kill -0 "$pid" 2>/dev/null || { echo "the editor quit although the question was cancelled"; cat "$work/log"; exit 1; }

ask 2
# In the window: from the first button to the second, and press it.
if [ "$mode" != program ]; then
  xdotool key --window "$window" Right
  sleep 1
  xdotool key --window "$window" space 2>/dev/null || true
fi
for _ in $(seq $((100 * wait_scale))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the editor did not quit on Don't Save"; cat "$work/log" "$dialogs/asked"; exit 1
fi
wait "$pid"
