#!/usr/bin/env bash
# In an X server of its own (own_display.sh): Ctrl+Q while a 6000 × 6000 picture
# is being rotated on a worker. The quit waits for the rotation (a notice
# says so), then asks about the rotated picture's unsaved changes as any
# quit does; Don't Save ends the editor.
set -euo pipefail
command -v python3 >/dev/null || exit 77

images="$(mktemp -d)"
python3 "$(dirname "$0")/gradient_png.py" "$images/large.png" 6000
launch_image="$images/large.png"
# Stopped as the rotation starts: the Ctrl+Q that follows comes while it runs.
stop_at='document job started: '
source "$(dirname "$0")/editor.sh" "$1" info
trap 'kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

# Image ▸ Rotate 90° Clockwise.
xdotool key --window "$window" ctrl+alt+h
wait_stopped
xdotool key --window "$window" ctrl+q
continue_editor
wait_for 'quit waits: Brelva quits once the image has finished changing'
wait_for 'quitting after the work it waited for'
wait_for 'dialog shown: Save changes to “launch.png”?'
# The order the log holds: the quit waited for the rotation to end, and asked only then.
order="$(grep -o -e 'quit waits' -e 'document job finished: Rotating' -e 'quitting after' \
  -e 'dialog shown: Save changes' "$work/log" | paste -sd '|')"
[ "$order" = 'quit waits|document job finished: Rotating|quitting after|dialog shown: Save changes' ] ||
  { echo "out of order: $order"; cat "$work/log"; exit 1; }
[ -z "${BRELVA_KEEP_SHOTS:-}" ] || import -window root "$BRELVA_KEEP_SHOTS/quit_during_change.png"
# Don't Save, the middle one of the alert's buttons in the middle of the window.
click 512 443
for _ in $(seq $((100 * wait_scale))); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.1
done
echo "the editor did not quit after Don't Save"; cat "$work/log"; exit 1
