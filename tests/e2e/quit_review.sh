#!/usr/bin/env bash
# Inside the X server that xvfb-run made: edits the launch image (Select All),
# presses Ctrl+Q and answers the unsaved-changes question through a stand-in
# for the dialog program: Cancel keeps the editor running, Don't Save quits it
# with exit status 0.
set -euo pipefail

dialogs="$(mktemp -d)"
export BRELVA_TEST_DIALOGS="$dialogs" BRELVA_DIALOG_PROGRAM="$(dirname "$0")/answer_dialog.sh"
printf 'cancel\nextra\n' >"$dialogs/answers"
touch "$dialogs/asked"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$dialogs"' EXIT
xdotool windowfocus --sync "$window"

wait_for() {
  for _ in $(seq 100); do
    grep -q "$2" "$1" && return 0
    sleep 0.1
  done
  echo "never seen: $2"; cat "$work/log" "$dialogs/asked"; exit 1
}

wait_for "$work/log" 'first frame drawn'
xdotool key --window "$window" ctrl+a
wait_for "$work/log" 'execute Edit(SelectAll)'

xdotool key --window "$window" ctrl+q
wait_for "$dialogs/asked" 'Save changes to “launch.png”?'
sleep 1
kill -0 "$pid" 2>/dev/null || { echo "the editor quit although the question was cancelled"; cat "$work/log"; exit 1; }

xdotool key --window "$window" ctrl+q 2>/dev/null || true
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the editor did not quit on Don't Save"; cat "$work/log" "$dialogs/asked"; exit 1
fi
[ "$(grep -c 'Save changes to' "$dialogs/asked")" -eq 2 ] || { echo "asked:"; cat "$dialogs/asked"; exit 1; }
wait "$pid"
