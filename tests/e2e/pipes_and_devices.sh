#!/usr/bin/env bash
# In an X server of its own (own_display.sh): drops on the editor's window, as a
# file manager would ($2 is the dropping client), files named like pictures,
# documents and brushes that are named pipes or links to devices, and a
# picture after them. Each of them is refused with its own "is not a regular
# file", the picture opens all the same, and the window keeps drawing: the
# canvas shows the picture whole. The editor's peak memory is printed.
set -euo pipefail

dropper="$2"
source "$(dirname "$0")/editor.sh" "$1" info empty
wait_for 'first frame drawn'
xdotool windowfocus --sync "$window"

files="$work/files"
mkdir "$files"
mkfifo "$files/pipe.png" "$files/pipe.brv" "$files/pipe.gbr"
ln -s /dev/zero "$files/zero.png"
ln -s /dev/urandom "$files/random.jpg"
ln -s /dev/zero "$files/zero.ora"
ln -s /dev/urandom "$files/random.brv"
ln -s /dev/zero "$files/zero.gbr"
refused=(pipe.png pipe.brv pipe.gbr zero.png random.jpg zero.ora random.brv zero.gbr)
convert -size 32x32 xc:'#00C000' "PNG32:$files/green.png"

# Left of the canvas's middle the files open as images of their own.
xdotool mousemove --window "$window" 200 400 sleep 0.3
"$dropper" "$window" 200 400 "${refused[@]/#/$files/}" "$files/green.png" ||
  { echo "the drop did not go through"; cat "$work/log"; exit 1; }
# The alerts come over the window one at a time, drawn with it: each is answered with Return.
refused_all() {
  for name in "${refused[@]}"; do grep -q -F "$files/$name is not a regular file" "$work/log" || return 1; done
}
answered=0
answer_alerts() {
  while [ "$(grep -c 'dialog shown: ' "$work/log")" -gt "$answered" ]; do
    press Return
    answered=$((answered + 1))
    wait_count 'dialog closed: ' "$answered"
  done
}
for _ in $(seq $((100 * wait_scale))); do
  refused_all && break
  answer_alerts
  sleep 0.1
done
refused_all || { echo "not all were refused"; cat "$work/log"; exit 1; }
answer_alerts
timeout $((10 * wait_scale)) xdotool search --sync --name 'green.png' >/dev/null || { echo "the picture did not open"; cat "$work/log"; exit 1; }
wait_canvas
[ -z "${BRELVA_KEEP_SHOTS:-}" ] || import -window root "$BRELVA_KEEP_SHOTS/pipes_and_devices.png"
echo "peak memory: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$pid/status")"
