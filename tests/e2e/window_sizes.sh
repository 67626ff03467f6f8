#!/usr/bin/env bash
# Without a window manager nothing holds the window to the least size it
# asks for: sized down to a single pixel, 200 × 50 and 1280 × 100 and back,
# on the start screen, over an image and under a sheet, the editor draws a
# frame of each size, its menu bar on top. A stored record of 1280 × 100 starts it at the least
# height it asks for.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'

frames_at() { grep -c "frame drawn at $1" "$work/log" || true; }
# Sizes the window to $1 × $2 and waits for the editor's frame of that size.
size_to() {
  local before
  before="$(frames_at "$1 x $2")"
  xdotool windowsize --sync "$window" "$1" "$2"
  wait_count "frame drawn at $1 x $2" $((before + 1))
  kill -0 "$pid" 2>/dev/null || { echo "the editor ended at $1 x $2"; cat "$work/log"; exit 1; }
  # The frames after a new size are drawn into the driver's buffer of the
  # old one until it takes the new size: the picture then stood shifted, the
  # menu bar out of the window, until the next input. The window lies at the
  # screen's top left.
  local top="$(($1 / 2)),$(($2 > 1 ? 1 : 0))" pixel=""
  for _ in $(seq $((50 * wait_scale))); do
    import -window root "$work/screen.png"
    pixel="$(convert "$work/screen.png" -format "%[pixel:p{$top}]" info:)"
    [ "$pixel" != black ] && [ "$pixel" != 'srgb(0,0,0)' ] && return 0
    sleep 0.2
  done
  echo "at $1 x $2 the window's top row shows $pixel, not the menu bar"; exit 1
}
every_size() {
  for size in '900 600' '1 1' '200 50' '1280 100' '1280 820'; do
    # shellcheck disable=SC2086
    size_to $size
    if [ -n "${shots:-}" ]; then import -window root "$shots/$1-${size// /x}.png"; fi
  done
}
size_of() { xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p'; }

every_size start-screen

# A new image from the New Image sheet, then that sheet again over it.
xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+n
wait_for 'sheet shown: New Image'
press Return
wait_for 'canvas complete'
every_size image
xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+n
wait_count 'sheet shown: New Image' 2
every_size sheet
press Escape
wait_for 'sheet cancelled: New Image'
kill "$pid"
wait "$pid" || true

mkdir -p "$work/config/brelva"
printf '%s' '(x:0,y:0,width:1280,height:100,maximized:false,inspector_width:280.0,flags:{})' \
  >"$work/config/brelva/brelva.window"
XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="debug,$reports" "$brelva" 2>"$work/log" &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared the second time"; cat "$work/log"; exit 1; }
wait_for 'first frame drawn'
[ -n "${shots:-}" ] && import -window root "$shots/stored-1280x100.png"
[ "$(size_of)" = 1280x520 ] || { echo "the stored 1280 x 100 opened at $(size_of)"; exit 1; }
size_to 1280 100
quit_editor
