#!/usr/bin/env bash
# In an X server of its own (own_display.sh): makes the window 1100 × 700, closes
# the inspector's Colors section and quits; the next start comes back at that
# size with Colors still closed, and keeps both through its own quit.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
xdotool windowfocus --sync "$window"

stored() { cat "$work/config/brelva/brelva.window" 2>/dev/null || true; }
size_of() { xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p'; }

xdotool windowsize --sync "$window" 1100 700
sleep 0.5
# The Colors header, top of the inspector along the right edge.
click 857 113
sleep 0.4
[ -n "${shots:-}" ] && import -window root "$shots/before-quit.png"
quit_editor
wait "$pid" || true
case "$(stored)" in
  *'width:1100,height:700'*'"inspector.Colors":false'*) ;;
  *) echo "the window and the section were not stored: $(stored)"; exit 1 ;;
esac

XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=debug "$brelva" 2>"$work/log" &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared the second time"; cat "$work/log"; exit 1; }
wait_for 'first frame drawn'
sleep 0.5
[ -n "${shots:-}" ] && import -window root "$shots/after-restart.png"
[ "$(size_of)" = 1100x700 ] || { echo "the window came back at $(size_of)"; exit 1; }
quit_editor
wait "$pid" || true
# The second run saved what it had read, not the defaults.
case "$(stored)" in
  *'width:1100,height:700'*'"inspector.Colors":false'*) ;;
  *) echo "the restart lost the window or the section: $(stored)"; exit 1 ;;
esac
