#!/usr/bin/env bash
# In an X server of its own (own_display.sh): a session that opened a file whose
# name is not UTF-8 (a Linux file name is bytes) saves its settings at quit
# with that name among the recent files, and the next start reads it back the
# same, setting nothing aside.
set -euo pipefail

launch_file_name="$(printf 'bad\xff\xfename.png')"
# The title shows the name's text, not its bytes: the canvas is waited for instead.
launch_opening=1
source "$(dirname "$0")/editor.sh" "$1" debug
wait_canvas
settings="$work/config/brelva/brelva.settings"
quit_editor
wait "$pid" || true
! grep -q 'not written' "$work/log" || { echo "a record was not written:"; grep 'not written' "$work/log"; exit 1; }
[ -s "$settings" ] || { echo "the settings were not saved"; cat "$work/log"; exit 1; }
grep -qF 'bad\xff\xfename.png' "$settings" || { echo "the name is not among the recent files:"; cat "$settings"; exit 1; }

# The next start takes the record over whole and writes the name back as it was.
cp "$settings" "$work/first"
XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=debug setsid "$brelva" 2>"$work/log" &
pid=$!
window="$(timeout 20 xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared the second time"; cat "$work/log"; exit 1; }
wait_for 'first frame drawn'
quit_editor
wait "$pid" || true
if ls "$work/config/brelva" | grep -q unreadable; then
  echo "a record was set aside:"; ls "$work/config/brelva"; cat "$work/log"; exit 1
fi
grep -qF 'bad\xff\xfename.png' "$settings" || { echo "the name did not survive the restart:"; cat "$settings"; exit 1; }
