#!/usr/bin/env bash
# A long session's memory: the real program in an X server (Xvfb), driven by
# xdotool with Paintbrush strokes across a 4096 × 4096 photograph-like picture and an
# adjustment after every tenth stroke, while the editor's resident memory is
# sampled. Run by hand after building (it takes MINUTES minutes):
#
#   bench/brelva-ui/long_session.sh                   # BUILD_DIR=build, 30 minutes
#   MINUTES=10 OUT=/tmp/rss.txt bench/brelva-ui/long_session.sh
#   AFTER=idle bench/brelva-ui/long_session.sh         # stop working after the first 500 strokes
#   KIND=gradient bench/brelva-ui/long_session.sh      # a smooth picture in place of a noisy one
#   BRELVA=/tmp/old/brelva OUT=/tmp/before.txt bench/brelva-ui/long_session.sh   # another build
#
# The work goes on at its own pace until MINUTES have passed (with AFTER=idle
# it stops after STROKES strokes and their adjustments, and the editor only
# stays open). Each adjustment (Invert Colors, Black and White, Sepia and
# Auto-Level in turn) is waited for until the editor has recorded it.
#
# Prints (to OUT, as they are taken) a line every SAMPLE seconds: the minutes
# passed, the resident memory in MiB and the strokes and adjustments done; then
# the first, highest and last figures. KEEP_LOG=FILE keeps the editor's log.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build}"
brelva="${BRELVA:-$build/src/brelva}"
minutes="${MINUTES:-30}"
strokes="${STROKES:-500}"
sample="${SAMPLE:-15}"
after="${AFTER:-work}"
out="${OUT:-/dev/stdout}"
. "$here/need_programs.sh"
need_programs "$brelva"
command -v convert >/dev/null || { echo "ImageMagick's convert is missing"; exit 1; }

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
sampler=""
trap 'kill "$sampler" "$pid" 2>/dev/null || true; [ -z "${KEEP_LOG:-}" ] || cp "$work/log" "$KEEP_LOG"; rm -rf "$work"' EXIT

# Navy to orange under noise, as a photograph has it: every pixel its own, so
# that the history keeps what a real picture costs; KIND=gradient leaves the
# noise out, and the history's tiles then compress to almost nothing.
# PICTURE=FILE.png takes a picture made before (making one takes a while).
if [ -n "${PICTURE:-}" ]; then
  cp "$PICTURE" "$work/picture.png"
else
  case "${KIND:-photo}" in
    photo) noise=(-attenuate 0.6 +noise Gaussian) ;;
    gradient) noise=() ;;
    *) echo "KIND is photo or gradient"; exit 1 ;;
  esac
  convert -size 4096x4096 gradient:navy-orange "${noise[@]}" \
    -fill white -draw 'rectangle 1000,1000 3000,1400' "PNG32:$work/picture.png"
fi

XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="info,brelva::app=debug" BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog \
  "$brelva" "$work/picture.png" 2>"$work/log" &
pid=$!
window="$(timeout 60 xdotool search --sync --name 'picture.png' | head -n 1)"
[ -n "$window" ] || { echo "the picture did not open"; cat "$work/log"; exit 1; }
for _ in $(seq 240); do grep -q 'brelva::files.*opened' "$work/log" && break; sleep 0.5; done
xdotool windowfocus --sync "$window"
sleep 3

start="$(date +%s)"
echo 0 >"$work/strokes"
echo 0 >"$work/adjustments"
rss() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status" 2>/dev/null || echo 0; }
(
  echo "# editor $pid; minutes  rss_MiB  strokes  adjustments"
  while kill -0 "$pid" 2>/dev/null; do
    printf '%7.2f  %7s  %7s  %11s\n' "$(echo "($(date +%s) - $start) / 60" | bc -l)" "$(rss)" \
      "$(cat "$work/strokes")" "$(cat "$work/adjustments")"
    sleep "$sample"
  done
) | tee "$work/samples" >"$out" &
sampler=$!

adjustments=(ctrl+shift+i ctrl+shift+g ctrl+shift+e ctrl+shift+l)
done_strokes=0
done_adjustments=0
elapsed() { echo $(($(date +%s) - start)); }
# A stroke across the picture, seen at fit, so that it touches many tiles:
# each one at its own height and length, wrapping over the canvas.
# One xdotool for the whole stroke, so that it takes about a second however
# busy the machine is.
stroke() {
  local n="$1" y x0 moves=()
  y=$((150 + (n * 37) % 520))
  x0=$((200 + (n * 53) % 300))
  for step in $(seq 0 20 400); do
    moves+=(mousemove --window "$window" $((x0 + step)) $((y + (step * (n % 7 - 3)) / 20)) sleep 0.02)
  done
  xdotool mousemove --window "$window" "$x0" "$y" sleep 0.05 mousedown 1 "${moves[@]}" mouseup 1 sleep 0.2
}
adjust() {
  local before
  before="$(grep -c 'effect recorded' "$work/log" || true)"
  xdotool key --window "$window" "${adjustments[$((done_adjustments % ${#adjustments[@]}))]}"
  for _ in $(seq 600); do
    [ "$(grep -c 'effect recorded' "$work/log" || true)" -gt "$before" ] && return 0
    sleep 0.1
  done
  echo "an adjustment was never recorded" >&2
}

# The Paintbrush, a few steps wider than it starts, at fit.
xdotool key --window "$window" b
sleep 0.3
for _ in $(seq 6); do xdotool key --window "$window" bracketright; sleep 0.1; done
xdotool key --window "$window" ctrl+b
sleep 1
while [ "$(elapsed)" -lt $((minutes * 60)) ]; do
  kill -0 "$pid" 2>/dev/null || { echo "the editor ended"; tail -n 40 "$work/log"; exit 1; }
  if [ "$after" = idle ] && [ "$done_strokes" -ge "$strokes" ]; then
    sleep 5
    continue
  fi
  stroke "$done_strokes"
  done_strokes=$((done_strokes + 1))
  # Through a rename, so that the sampler never reads a file half written.
  echo "$done_strokes" >"$work/strokes.new" && mv "$work/strokes.new" "$work/strokes"
  if [ $((done_strokes % 10)) -eq 0 ]; then
    adjust
    done_adjustments=$((done_adjustments + 1))
    echo "$done_adjustments" >"$work/adjustments.new" && mv "$work/adjustments.new" "$work/adjustments"
    # SHOT=FILE keeps a screenshot of the window after the first adjustments.
    [ -z "${SHOT:-}" ] || [ "$done_adjustments" -ne 3 ] || import -window root "$SHOT"
  fi
done
sleep "$sample"
kill "$sampler" 2>/dev/null || true
awk '!/^#/ { if (first == "") first = $2; if ($2 > high) high = $2; last = $2 }
     END { printf "# first %s MiB, highest %s MiB, last %s MiB\n", first, high, last }' "$work/samples" >>"$out"
