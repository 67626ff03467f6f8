#!/usr/bin/env bash
# In an X server of its own (own_display.sh) (1280 × 820): a stored window record
# whose size no window can have starts the editor at its default size with
# the record kept aside, and one as large as a window side can be starts it
# no larger than the screen, and one left mostly off the screen starts it
# wholly on it.
set -euo pipefail

stored_window='(x:0,y:0,width:65536,height:700,maximized:false,inspector_width:280.0,flags:{})'
source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'

size_of() { xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p'; }
place_of() { xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9,-]*\).*/\1/p'; }
kept_aside() { ls "$work/config/brelva" | grep -c '^brelva.window.unreadable-' || true; }

[ -n "${shots:-}" ] && import -window root "$shots/width-65536.png"
[ "$(kept_aside)" = 1 ] || { echo "the record was not kept aside"; ls -a "$work/config/brelva"; exit 1; }
width="$(size_of)"
width="${width%%x*}"
{ [ "$width" -gt 0 ] && [ "$width" -le 1280 ]; } || { echo "the window opened at $(size_of)"; exit 1; }
quit_editor
wait "$pid"

# Starts the editor again with the stored record ($1), until its first frame is drawn.
start_with_record() {
  printf '%s' "($1,maximized:false,inspector_width:280.0,flags:{})" >"$work/config/brelva/brelva.window"
  XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=debug "$brelva" 2>"$work/log" &
  pid=$!
  window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
  [ -n "$window" ] || { echo "no window appeared with the record $1"; cat "$work/log"; exit 1; }
  wait_for 'first frame drawn'
}

# The largest side a window can have: the screen bounds it, and the window
# lies along it.
start_with_record 'x:40,y:30,width:65535,height:65535'
[ -n "${shots:-}" ] && import -window root "$shots/width-65535.png"
[ "$(size_of) at $(place_of)" = "1280x820 at 0,0" ] || { echo "the window opened at $(size_of) at $(place_of)"; exit 1; }
[ "$(kept_aside)" = 1 ] || { echo "a readable record was set aside"; ls -a "$work/config/brelva"; exit 1; }
quit_editor
wait "$pid"

# A window quit with only its top left corner on the screen comes back wholly on it, moved no further than that takes.
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
start_with_record "x:$((screen_width - 100)),y:$((screen_height - 50)),width:1000,height:700"
[ -n "${shots:-}" ] && import -window root "$shots/corner-on-screen.png"
expected="1000x700 at $((screen_width - 1000)),$((screen_height - 700))"
[ "$(size_of) at $(place_of)" = "$expected" ] || { echo "the window opened at $(size_of) at $(place_of), not $expected"; exit 1; }
quit_editor
wait "$pid"
