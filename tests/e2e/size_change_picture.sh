#!/usr/bin/env bash
# Inside the X server that xvfb-run made: opens an opaque 2400 × 1800 gradient,
# resizes it to 4800 × 3600 with Image → Resize (Ctrl+R), undoes and redoes
# that, rotates it a quarter turn and undoes that, and takes screenshots as fast
# as it can for the first moments after OK and after each key. The new tiles
# take several frames to arrive; until then the canvas may show the old picture
# or the flat fill of tiles on their way, but never the checkerboard of
# transparency where the image is opaque.
# With a folder as $2 the screenshots are kept there.
set -euo pipefail
command -v python3 >/dev/null && command -v xwd >/dev/null || exit 77

images="$(mktemp -d)"
# Red to blue: never grey, so never a checkerboard colour, dimmed or not.
convert -size 2400x1800 gradient:red-blue -alpha off "PNG24:$images/opaque.png"
launch_image="$images/opaque.png"
source "$(dirname "$0")/editor.sh" "$1" debug
keep="${2:-}"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# A part of the canvas inside the image both at its size and, at the same
# zoom, at twice it (the zoom that fits the first, 18 %, is kept throughout).
middle=360x280+362+300

# Screenshots, as many as the machine takes, for 1.5 s from the moment it is
# started, named $1-<n>: xwd takes them several times faster than import.
shoot() {
  local end=$(($(date +%s%N) + 1500000000)) n=0
  while [ "$(date +%s%N)" -lt "$end" ]; do
    n=$((n + 1))
    xwd -root -silent >"$work/$1-$(printf %02d "$n").xwd"
  done
  for shot in "$work/$1"-*.xwd; do convert "$shot" "${shot%.xwd}.png" && rm "$shot"; done
}
# Presses the key chord $2 while shots named $1 are taken, from just before it.
shoot_around() {
  shoot "$1" &
  local shooter=$!
  sleep 0.05
  xdotool keydown --window "$window" "$2" sleep 0.1 keyup --window "$window" "$2"
  wait "$shooter"
}

# The share of the middle's pixels that sit in an 8-point checkerboard of two
# greys (the canvas's, or the same dimmed by a sheet): grey, unlike the grey 8
# points across and down, like the grey 16 points across and down.
checker_share() {
  convert "$1" -crop "$middle" +repage -strip -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, px = int(parts[1]), int(parts[2]), parts[4]
def at(x, y):
    i = (y * w + x) * 3
    return px[i], px[i + 1], px[i + 2]
def grey(p):
    return max(p) - min(p) <= 2
hits = total = 0
for y in range(0, h - 16, 2):
    for x in range(0, w - 16, 2):
        total += 1
        p = at(x, y)
        if not grey(p):
            continue
        a, d, aa, dd = at(x + 8, y), at(x, y + 8), at(x + 16, y), at(x, y + 16)
        if (grey(a) and grey(d) and abs(a[0] - p[0]) >= 20 and abs(d[0] - p[0]) >= 20
                and abs(aa[0] - p[0]) <= 2 and abs(dd[0] - p[0]) <= 2):
            hits += 1
print(hits * 1000 // total)
'
}

# Fails on any screenshot named $1-* whose middle shows the checkerboard.
judge() {
  local shots=0 shot share
  for shot in "$work/$1"-*.png; do
    shots=$((shots + 1))
    share="$(checker_share "$shot")"
    [ -z "$keep" ] || cp "$shot" "$keep/"
    if [ "$share" -gt 20 ]; then
      [ -z "$keep" ] || cp "$shot" "$keep/"
      cp "$shot" "/tmp/size_change_picture-$(basename "$shot")"
      echo "$1: $(basename "$shot") shows the checkerboard over $share‰ of the image's middle"; exit 1
    fi
  done
  echo "$1: $shots screenshots, none with the checkerboard"
}

xdotool key --window "$window" ctrl+r
wait_for 'execute Image(Resize)'
# The width field has the keyboard focus when the sheet appears; the ratio lock doubles the height too.
sleep 1
xdotool type --window "$window" --delay 100 '4800'
sleep 0.5
before="$(canvas_reports)"
shoot_around resize Return
wait_canvas "$before"
judge resize

before="$(canvas_reports)"
shoot_around undo ctrl+z
wait_canvas "$before"
judge undo

before="$(canvas_reports)"
shoot_around redo ctrl+shift+z
wait_canvas "$before"
judge redo

# Rotate 90° Clockwise (Ctrl+Alt+H) swaps the sides, and its Undo swaps them back.
before="$(canvas_reports)"
shoot_around rotate ctrl+alt+h
wait_canvas "$before"
grep -q 'execute Image(Rotate(Clockwise))' "$work/log" || { echo "Ctrl+Alt+H did not rotate"; cat "$work/log"; exit 1; }
judge rotate

before="$(canvas_reports)"
shoot_around rotate_undo ctrl+z
wait_canvas "$before"
judge rotate_undo
