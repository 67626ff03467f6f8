#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a picture that lies on a
# read-only file system (a read-only bind mount in a mount namespace of the
# test's own, which stops root too) and presses Ctrl+S after an edit. No
# Replace question may be asked there, since no Replace could succeed: the
# alert says the folder cannot be written and offers Save As, which opens the
# save panel; the picture stays as it was. With a folder as $2 the screenshot
# of the alert is kept there. Skipped (77) where no mount namespace can be made.
set -euo pipefail

if [ -z "${BRELVA_TEST_NAMESPACE:-}" ]; then
  own=()
  [ "$(id -u)" = 0 ] || own=(--map-root-user)
  unshare "${own[@]}" --mount true 2>/dev/null || exit 77
  exec env BRELVA_TEST_NAMESPACE=1 unshare "${own[@]}" --mount --propagation private "$0" "$@"
fi

keep="${2:-}"
command -v convert >/dev/null || exit 77
ro="$(mktemp -d)"
convert -size 64x48 gradient:red-blue "PNG32:$ro/pic.png"
cp "$ro/pic.png" "$ro.before.png"
mount --bind "$ro" "$ro" && mount -o remount,bind,ro "$ro" || { rm -rf "$ro" "$ro.before.png"; exit 77; }
if touch "$ro/probe" 2>/dev/null; then
  echo "the read-only mount takes writes"; exit 1
fi

launch_path="$ro/pic.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; umount "$ro" 2>/dev/null || true; rm -rf "$work" "$ro" "$ro.before.png"' EXIT
xdotool windowfocus --sync "$window"
alert='“pic.png” cannot be saved in its folder.'

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+a
wait_for 'execute Edit(SelectAll)'

xdotool key --window "$window" ctrl+s
wait_for "dialog shown: $alert"
import -window root "$work/alert.png"
[ -z "$keep" ] || cp "$work/alert.png" "$keep/save_read_only_folder.png"
grep -q 'cannot save .*pic.png: its folder cannot be written: Read-only file system' "$work/log" ||
  { echo "the reason is not the read-only file system"; cat "$work/log"; exit 1; }
grep -q 'is read-only. Do you want to replace it' "$work/log" && { echo "a Replace question was asked"; exit 1; }

# Return presses Save As…: the save panel opens; Escape leaves it.
press Return
wait_for "dialog closed: $alert"
wait_for 'dialog shown: Save Image'
press Escape
wait_for 'dialog closed: Save Image'
cmp -s "$ro/pic.png" "$ro.before.png" || { echo "the picture changed"; exit 1; }
grep -q 'could not be saved' "$work/log" && { echo "a save was tried where it cannot succeed"; cat "$work/log"; exit 1; }
kill -0 "$pid" || { echo "the editor ended"; exit 1; }
