#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens the preferences with their
# shortcut, picks Centimeters as the unit, closes them and quits; the stored
# settings hold the unit. A second start takes the record over and writes it
# back unchanged at its own quit.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
xdotool windowfocus --sync "$window"

# Dear ImGui sees a press and a release in the same frame as no click at all.
click() { xdotool mousemove --window "$window" "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2 mouseup 1 sleep 0.4; }
stored_units() { grep -o 'units:"[A-Za-z]*"' "$work/config/brelva/brelva.settings" || true; }

xdotool key --window "$window" ctrl+comma
wait_for 'execute Window(Preferences)'
sleep 0.5
# The General tab's unit drop-down, then its third entry.
click 528 166
click 492 244
# Done closes the sheet; everything was kept the moment it was picked. The
# quit waits for the sheet to close: this test is about what is kept, and
# quit_after_sheet.sh about a Ctrl+Q that comes together with the click.
click 883 306
wait_for 'sheet closed: Preferences'
quit_editor
wait "$pid" || true
case "$(stored_units)" in
  *Centimeters*) ;;
  *) echo "the unit was not stored: $(stored_units)"; cat "$work/config/brelva/brelva.settings"; exit 1 ;;
esac

# The next start reads it, and saves it again at its own quit.
XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=debug "$brelva" 2>"$work/log" &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared the second time"; cat "$work/log"; exit 1; }
wait_for 'first frame drawn'
before="$(stat -c %Y "$work/config/brelva/brelva.settings")"
sleep 1.1
quit_editor
wait "$pid" || true
[ "$(stat -c %Y "$work/config/brelva/brelva.settings")" != "$before" ] || { echo "the second run saved nothing"; exit 1; }
case "$(stored_units)" in
  *Centimeters*) ;;
  *) echo "the unit did not survive the restart: $(stored_units)"; exit 1 ;;
esac
