#!/usr/bin/env bash
# Under a session bus of its own: a later start hands the running editor a
# thousand files that do not exist. More than a person means to open: the
# editor asks first, and told to open them, it tells them in one alert that
# counts them, each named in the log; once the alert is answered the window
# goes on: it still opens a picture handed over after them.
set -euo pipefail

session_bus=1
source "$(dirname "$0")/editor.sh" "$1" info
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "no session bus to test with"; exit 77; }
wait_for "answering as brelva.builtin"

missing=()
for n in $(seq 1000); do missing+=("$work/gone/missing $n.png"); done
XDG_CONFIG_HOME="$work/config" timeout $((5 * wait_scale)) "$brelva" "${missing[@]}" 2>>"$work/later.log" ||
  { echo "the later start did not hand the files over"; cat "$work/later.log"; exit 1; }
wait_for "dialog shown: Open 1,000 images?"
press Return
wait_for "dialog shown: 1000 images could not be opened."
[ "$(grep -c 'The image could not be opened.' "$work/log")" -eq 1000 ] || { echo "not each failure in the log"; exit 1; }
grep -q "dialog shown: The image could not be opened." "$work/log" && { echo "an alert of its own for one file"; exit 1; }
echo "peak memory: $(grep VmHWM "/proc/$pid/status")"

press Return
wait_for "dialog closed: 1000 images could not be opened."
convert -size 30x20 xc:orange "PNG32:$work/after.png"
XDG_CONFIG_HOME="$work/config" timeout $((5 * wait_scale)) "$brelva" "$work/after.png" 2>>"$work/later.log"
wait_for "opened $work/after.png"
timeout $((10 * wait_scale)) xdotool search --sync --name after.png >/dev/null
[ "$(grep -c 'dialog shown' "$work/log")" -eq 2 ] || { echo "more than the question and one alert"; grep 'dialog shown' "$work/log"; exit 1; }
quit_editor
wait "$pid"
echo "a thousand failures told in one alert"
