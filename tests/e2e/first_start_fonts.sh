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

start_screen "$work/next.png"
grep -q 'read back' "$work/log" || { echo "the next start did not read the kept atlas back"; cat "$work/log"; exit 1; }
differing="$(compare -metric AE "$work/first.png" "$work/next.png" null: 2>&1 || true)"
[ "$differing" = 0 ] || { echo "$differing pixels differ between the first start and the next"; exit 1; }
quit_editor
wait "$pid" || true
