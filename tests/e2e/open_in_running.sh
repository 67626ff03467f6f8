#!/usr/bin/env bash
# Under a session bus of its own (dbus-run-session): the editor started with one
# picture, then the program started again with another picture, with a file
# URI and with a relative path holding spaces. Each later start hands its file
# to the running editor and exits 0 at once, without a window of its own, and
# the editor opens the file as a tab. Then, with no session bus, two editors
# start side by side as before.
set -euo pipefail

session_bus=1
source "$(dirname "$0")/editor.sh" "$1" info
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "no session bus to test with"; exit 77; }
wait_for "answering as brelva.builtin"

convert -size 40x30 gradient:green-yellow "PNG32:$work/second.png"
mkdir -p "$work/my pictures"
convert -size 30x40 gradient:white-black "PNG32:$work/my pictures/third one.png"
convert -size 20x20 xc:orange "PNG32:$work/fourth #1.png"

# hand_over ARGUMENT PATH: a start with ARGUMENT, from the test's folder, exits 0 within two seconds, and the
# running editor opens PATH.
hand_over() {
  hand_over_file "$1"
  wait_for "opened $2"
  timeout $((10 * wait_scale)) xdotool search --sync --name "$(basename "$2")" >/dev/null
}
hand_over second.png "$work/second.png"
hand_over "my pictures/third one.png" "$work/my pictures/third one.png"
hand_over "file://$work/fourth%20%231.png" "$work/fourth #1.png"
[ "$(xdotool search --name Brelva | wc -l)" -eq 1 ] || { echo "a later start opened a window"; exit 1; }
quit_editor
wait "$pid"

# With no session bus every start is an editor of its own, as before.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
pids=()
for n in 1 2; do
  XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=info,brelva::bus=debug "$brelva" "$work/second.png" 2>"$work/alone$n.log" &
  pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq $((200 * wait_scale))); do
  [ "$(xdotool search --name second.png | wc -l)" -ge 2 ] && break
  sleep 0.1
done
[ "$(xdotool search --name second.png | wc -l)" -eq 2 ] || { echo "not two editors"; cat "$work"/alone*.log; exit 1; }
grep -q "no session bus" "$work/alone1.log" || { echo "the bus was not looked for"; cat "$work/alone1.log"; exit 1; }
echo "files handed to the running editor"
