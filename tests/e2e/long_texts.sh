#!/usr/bin/env bash
# In an X server of its own (own_display.sh): texts far past what a path can be.
# A stored recent list holding entries of 1 MB and 10 MB beside a usable one:
# the editor sets the stored record aside with a notice, shows the usable
# card, and takes Ctrl+Q. A launch argument of 100 kB: its alert comes, Return
# closes it, and the editor goes on taking keys.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" info empty
wait_for 'first frame drawn'
quit_editor
wait "$pid" || true

settings="$work/config/brelva/brelva.settings"
long_name() { head -c "$1" /dev/zero | tr '\0' "$2"; }
{
  printf '(recent:["/%s","/tmp/usable.png","/%s"])' "$(long_name 1048576 a)" "$(long_name 10485760 b)"
} >"$settings"

start() {
  XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="info,brelva::platform::dialogs=debug" "$brelva" "$@" 2>"$work/log" &
  pid=$!
  window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
  [ -n "$window" ] || { echo "no window appeared"; cut -c1-300 "$work/log"; exit 1; }
}

start
wait_for 'first frame drawn'
wait_for 'defaults used for recent'
ls "$settings".unreadable-* >/dev/null || { echo "the stored record was not set aside"; exit 1; }
quit_editor
wait "$pid" || true
# The record saved at quit keeps the usable entry alone.
grep -q '"/tmp/usable.png"' "$settings" || { echo "the usable entry was lost"; exit 1; }
[ "$(stat -c %s "$settings")" -lt 100000 ] || { echo "the long entries were saved again"; exit 1; }

start "/tmp/$(long_name 102400 c).png"
wait_for 'dialog shown: The image could not be opened.'
grep -q 'names no file: a path here holds 1 to 4095 bytes' "$work/log" || { echo "no message about the path"; exit 1; }
xdotool windowfocus --sync "$window"
press Return
wait_for 'dialog closed: The image could not be opened.'
quit_editor
