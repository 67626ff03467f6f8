#!/usr/bin/env bash
# In an X server of its own (own_display.sh) (1280 × 820): a 1000 × 700 window at
# (40, 30) goes full screen on Ctrl+Alt+F and back to that size and place on
# Ctrl+Alt+F again; quit while full screen, it is remembered at 1000 × 700.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

geometry() { xdotool getwindowgeometry "$window" | tr -d '\n' | sed 's/.*Position: \([0-9]*,[0-9]*\).*Geometry: \([0-9x]*\).*/\1 \2/'; }
# Waits up to five seconds for the window's place and size to be $1.
wait_geometry() {
  for _ in $(seq $((50 * wait_scale))); do
    [ "$(geometry)" = "$1" ] && return 0
    sleep 0.1
  done
  echo "the window stands at $(geometry), not $1"; cat "$work/log"; exit 1
}
stored() { cat "$work/config/brelva/brelva.window" 2>/dev/null || true; }

xdotool windowsize --sync "$window" 1000 700 windowmove --sync "$window" 40 30
wait_geometry '40,30 1000x700'

xdotool key --window "$window" ctrl+alt+f
wait_for 'execute Window(ToggleFullScreen)'
wait_geometry '0,0 1280x820'
sleep 0.5
[ -n "${shots:-}" ] && import -window root "$shots/full-screen.png"

xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+alt+f
wait_count 'execute Window(ToggleFullScreen)' 2
wait_geometry '40,30 1000x700'
[ -n "${shots:-}" ] && import -window root "$shots/full-screen-left.png"

# Full screen again, then quit: the frame it would go back to is stored.
xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+alt+f
wait_count 'execute Window(ToggleFullScreen)' 3
wait_geometry '0,0 1280x820'
quit_editor
wait "$pid" || true
case "$(stored)" in
  *'x:40,y:30,width:1000,height:700'*) ;;
  *) echo "the full-screen window was stored as: $(stored)"; exit 1 ;;
esac
