#!/usr/bin/env bash
# In an X server of its own (own_display.sh): a first start (no font atlas kept,
# the driver's shader cache empty) whose start screen lists a file named in
# letters beyond the first screen's glyphs waits for the whole atlas before
# its first frame, goes on drawing the frames after it (the file's card comes),
# and shows what the next start, which reads the kept atlas back, shows.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
quit_editor
wait "$pid" || true

# A flat colour found nowhere else on screen; a linear filter keeps it inside.
colour='#12C48A'
name='Ωmega → 1.png'
convert -size 64x48 "xc:$colour" "PNG32:$work/$name"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
rm -rf "$XDG_CACHE_HOME"
env SPDLOG_LEVEL=debug "$brelva" "$work/$name" 2>"$work/log" &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Ωmega' | head -n 1)"
[ -n "$window" ] || { echo "the file was not opened"; cat "$work/log"; exit 1; }
quit_editor
wait "$pid" || true

# Starts the editor with no file, waits for the card's picture and keeps the screen as $1.
start_screen() {
  env SPDLOG_LEVEL=debug "$brelva" 2>"$work/log" &
  pid=$!
  window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
  [ -n "$window" ] || { echo "no window appeared"; cat "$work/log"; exit 1; }
  wait_for 'first frame drawn'
  local box=""
  for _ in $(seq $((50 * wait_scale))); do
    import -window root "$work/screen.png"
    box="$(box_of "$colour" 1280x820+0+0 "$work/screen.png")"
    [ "$(box_field "$box" 1)" -ge 100 ] && break
    box=""
    sleep 0.2
  done
  [ -n "$box" ] || { echo "the card shows no picture"; cat "$work/log"; exit 1; }
  # Whatever came with the card has settled: two screens alike in a row.
  for _ in $(seq $((50 * wait_scale))); do
    sleep 0.2
    import -window root "$1"
    cmp -s "$1" "$work/screen.png" && break
    cp "$1" "$work/screen.png"
  done
}

rm -rf "$XDG_CACHE_HOME"
start_screen "$work/first.png"
grep -q "first screen's glyphs" "$work/log" || { echo "the first start read an atlas back"; cat "$work/log"; exit 1; }
grep -q 'waits for the whole font atlas' "$work/log" ||
  { echo "the first frame drew without the file name's glyphs"; cat "$work/log"; exit 1; }
quit_editor
wait "$pid" || true

# The next start, just made, read the kept atlas back, and its picture $2
# equals the first start's $1; then it quits.
same_as_first_start() {
  grep -q 'read back' "$work/log" || { echo "the next start did not read the kept atlas back"; cat "$work/log"; exit 1; }
  local differing
  differing="$(compare -metric AE "$1" "$2" null: 2>&1 || true)"
  [ "$differing" = 0 ] || { echo "$differing pixels of $(basename "$2") differ between the first start and the next"; exit 1; }
  quit_editor
  wait "$pid" || true
}

start_screen "$work/next.png"
same_as_first_start "$work/first.png" "$work/next.png"

# A first start that opens one file and cannot open another: the window
# behind the alert that tells of it keeps drawing with the atlas it was laid
# out with, whenever the whole atlas comes, so its menu bar shows what the
# next start's, from the kept atlas, shows behind the same alert.
good='Ärger #1 %20.png'
convert -size 64x48 "xc:$colour" "PNG32:$work/$good"
# Starts the editor on both files, waits for the alert and keeps the menu bar as $1.
alert_start() {
  env SPDLOG_LEVEL="debug" "$brelva" "$work/$good" "$work/missing.png" 2>"$work/log" &
  pid=$!
  window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva|rger #1' | head -n 1)"
  [ -n "$window" ] || { echo "no window appeared"; cat "$work/log"; exit 1; }
  wait_for 'dialog shown'
  import -window root "$work/alert.png"
  convert "$work/alert.png" -crop 1280x20+0+0 +repage "$1"
  press Return
  wait_for 'dialog closed'
}

rm -rf "$XDG_CACHE_HOME"
alert_start "$work/first_menus.png"
grep -q "first screen's glyphs" "$work/log" || { echo "the first start read an atlas back"; cat "$work/log"; exit 1; }
quit_editor
wait "$pid" || true

alert_start "$work/next_menus.png"
same_as_first_start "$work/first_menus.png" "$work/next_menus.png"
