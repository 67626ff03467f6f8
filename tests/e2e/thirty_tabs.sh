#!/usr/bin/env bash
# Inside the X server that xvfb-run made: thirty images open in tabs. Switched
# to the last and back to the first, in the default window and in the
# narrowest one, the shown tab stays inside the part of the tab bar that is
# seen, and the bar's right group (the zoom field and the panel buttons)
# inside the window, right of the tabs. The bar logs where they are.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
quit_editor
wait "$pid" || true

files=()
for i in $(seq -w 1 30); do
  convert -size 32x24 "xc:gray$((10#$i * 3))" "PNG32:$work/picture_$i.png"
  files+=("$work/picture_$i.png")
done
export XDG_CONFIG_HOME="$work/config"
env SPDLOG_LEVEL="info,brelva::ui::tabs=debug" "$brelva" "${files[@]}" 2>"$work/log" &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'picture_' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared"; cat "$work/log"; exit 1; }

# The last line the bar logged in a window $1 wide, and the tab it shows.
bar_line() { grep "tab bar: window 0 to $1, 30 tabs, 0 opening," "$work/log" | tail -n 1; }
shown_in() { bar_line "$1" | sed -n 's/.*shown tab \([0-9]*\) at.*/\1/p'; }

# Steps with $3 (ctrl+Tab or ctrl+shift+Tab) until tab $1 is shown in a window
# $2 wide, each step waiting for the bar to tell of it, then checks the places
# the bar gives.
show_and_check() {
  local steps=0
  until [ "$(shown_in "$2")" = "$1" ]; do
    [ "$steps" -le 31 ] || { echo "tab $1 was never shown in a window $2 wide"; bar_line "$2"; exit 1; }
    local lines
    lines="$(grep -c 'tab bar' "$work/log" || true)"
    press "$3"
    wait_count 'tab bar' $((lines + 1))
    steps=$((steps + 1))
  done
  local line
  line="$(bar_line "$2")"
  awk -v tab="$1" -v width="$2" '
    match($0, /right group from -?[0-9]+, tabs seen -?[0-9]+ to -?[0-9]+, shown tab [0-9]+ at -?[0-9]+ to -?[0-9]+/) {
      split(substr($0, RSTART, RLENGTH), f, /[^-0-9]+/)
      group = f[2]; seen_left = f[3]; seen_right = f[4]; left = f[6]; right = f[7]
      if (group < seen_right || group + 200 > width) { print "the right group is at " group " of " width; exit 1 }
      if (left < seen_left - 1 || (right > seen_right + 1 && left > seen_left + 1)) {
        print "tab " tab " at " left " to " right " is outside what is seen, " seen_left " to " seen_right; exit 1
      }
      exit 0
    }
    { exit 1 }' <<<"$line" || { echo "$line"; exit 1; }
}

# Every file has its tab, none opening any more.
wait_for '30 tabs, 0 opening'
xdotool windowfocus --sync "$window"

for width in 1280 760; do
  xdotool windowsize --sync "$window" "$width" 780 || true
  wait_for "tab bar: window 0 to $width, 30 tabs, 0 opening,"
  show_and_check 29 "$width" ctrl+shift+Tab
  show_and_check 0 "$width" ctrl+Tab
done
import -window root "$work/screen.png"
[ -z "${2:-}" ] || cp "$work/screen.png" "$2/thirty_tabs.png"
quit_editor
wait "$pid" || true
