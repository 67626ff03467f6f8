#!/usr/bin/env bash
# The effect sheet's live preview in the real program, as a user meets it: a
# 6000 × 4000 photo (24 MP) seen whole, Effects > Blurs > Gaussian Blur…, then
# clicks along the Radius slider. For each click it reads from the log the
# time from the preview's start (the sheet's step that met the new value) to
# its answer (the render, and whatever its worker makes beside it) and to the
# canvas's next "canvas complete" (every tile in view shows it), and prints the
# medians. Pin it, and alternate builds on a busy machine:
#
#   taskset -c 4,5 bench/brelva-ui/preview_time.sh build/src/brelva
#
# SHOTS=DIR keeps a screenshot after each preview, and the log, in DIR;
# LOG_LEVEL adds to the log (e.g. "debug,brelva::frame=trace" for each frame).
set -euo pipefail

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x820x24" "$0" "$@"
fi
here="$(cd "$(dirname "$0")" && pwd)"
clicks="${CLICKS:-9}"

images="$(mktemp -d)"
echo "making the 6000 × 4000 photo" >&2
convert -size 1500x1000 plasma:fractal -seed 4 -resize '6000x4000!' -quality 92 "$images/photo.jpg"
launch_image="$images/photo.jpg"
source "$here/../../tests/e2e/editor.sh" "$1" "${LOG_LEVEL:-debug}"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

# Milliseconds since midnight of a log line's "[date hh:mm:ss.mmm]" stamp.
stamp() { sed -n 's/^\[[0-9-]* \([0-9:.]*\)\].*/\1/p' | awk -F: '{ printf "%.0f\n", ($1 * 3600 + $2 * 60 + $3) * 1000 }'; }

open_gaussian_blur
wait_for 'sheet shown: Gaussian Blur'
sleep 1
[ -z "${SHOTS:-}" ] || import -window root "$SHOTS/sheet.png"

# The Radius slider's track, across the sheet at the top right.
slider_y="${SLIDER_Y:-156}"
for i in $(seq "$clicks"); do
  lines="$(wc -l <"$work/log")"
  x=$((1004 + (i % 2) * 6 + i % 3))
  xdotool mousemove --window "$window" "$x" "$slider_y" sleep 0.1 mousedown 1 sleep 0.05 mouseup 1
  # Until the canvas shows the preview the click started.
  for _ in $(seq 300); do
    tail -n +"$((lines + 1))" "$work/log" |
      awk '/effect preview started/ { s = 1 } s && /canvas complete/ { found = 1 } END { exit !found }' && break
    sleep 0.1
  done
  tail -n +"$((lines + 1))" "$work/log" >"$work/part"
  started="$( (grep 'effect preview started' "$work/part" || true) | tail -n 1 | stamp)"
  answered="$( (grep 'effect preview answered' "$work/part" || true) | tail -n 1 | stamp)"
  complete="$(awk '/effect preview answered/ { s = 1 } s && /canvas complete/' "$work/part" | head -n 1 | stamp)"
  if [ -n "$started" ] && [ -n "$answered" ] && [ -n "$complete" ]; then
    echo "click $i: answered $((answered - started)) ms, shown $((complete - started)) ms"
    echo "$((answered - started)) $((complete - started))" >>"$work/times"
  else
    echo "click $i: no new preview (the value did not change?)"
  fi
  [ -z "${SHOTS:-}" ] || import -window root "$SHOTS/preview-$i.png"
  sleep 0.5
done
[ -s "$work/times" ] || { echo "no preview timed"; exit 1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "median: answered $(cut -d' ' -f1 "$work/times" | median) ms, shown $(cut -d' ' -f2 "$work/times" | median) ms"
[ -z "${SHOTS:-}" ] || cp "$work/log" "$SHOTS/log"
press Escape
