#!/usr/bin/env bash
# How long the running editor takes to resize a picture of several layers of
# noise and to undo and redo the resize: the real program in an X server
# (Xvfb), driven by xdotool, each step timed from the editor's log, from
# "document job started" to "document job finished". Noise is what the
# history cannot compress, so this is its heaviest case. Run by hand after
# building, on pinned cores:
#
#   taskset -c 0,1 bench/brelva-ui/whole_step_times.sh        # BUILD_DIR=build, 6 layers of 6000² to 9000²
#   LAYERS=4 SIZE=4000 TO=6000 taskset -c 0,1 bench/brelva-ui/whole_step_times.sh
#   BRELVA=/other/build/src/brelva bench/brelva-ui/whole_step_times.sh   # another build of the editor
#
# Needs ImageMagick (`convert`, and `import` for SHOT) for the noise PNG.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build}"
layers="${LAYERS:-6}"
size="${SIZE:-6000}"
to="${TO:-9000}"
brelva="${BRELVA:-$build/src/brelva}"
. "$here/need_programs.sh"
need_programs "$brelva"
command -v convert >/dev/null || { echo "ImageMagick's convert is missing"; exit 1; }

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
trap 'kill "$pid" 2>/dev/null || true; [ -z "${KEEP_LOG:-}" ] || cp "$work/log" "$KEEP_LOG"; rm -rf "$work"' EXIT

echo "making the $size × $size noise PNG"
convert -size "${size}x${size}" xc:gray +noise Random -depth 8 "PNG24:$work/noise.png"

XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="info" "$brelva" "$work/noise.png" 2>"$work/log" &
pid=$!
window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "the editor did not start"; cat "$work/log"; exit 1; }
for _ in $(seq 240); do grep -q 'brelva::files.*opened' "$work/log" && break; sleep 0.5; done
xdotool windowfocus --sync "$window" mousemove --window "$window" 540 440

# Waits, at most 10 minutes, until every document job started has finished.
settle() {
  for _ in $(seq 6000); do
    [ "$(grep -c 'document job started' "$work/log")" -eq "$(grep -c 'document job finished' "$work/log")" ] && return
    sleep 0.1
  done
  echo "the editor did not finish its jobs"
  exit 1
}
# Seconds since midnight of a log line's time stamp ([YYYY-MM-DD HH:MM:SS.mmm]).
stamp() { sed -E 's/^\[[0-9-]+ ([0-9]+):([0-9]+):([0-9.]+)\].*/\1 \2 \3/' | awk '{ printf "%.3f\n", $1 * 3600 + $2 * 60 + $3 }'; }

for _ in $(seq $((layers - 1))); do
  xdotool key --window "$window" ctrl+shift+d
  sleep 1
  settle
done
sleep 2
# SHOT=file.png keeps a screenshot of the editor with its layers, before the resize.
[ -z "${SHOT:-}" ] || import -window root "$SHOT"
# Runs the keys of step $1 ($3 …), whose job the log calls $2, then prints its time.
step() {
  local name="$1" label="$2"
  shift 2
  local before
  before="$(grep -c "document job finished: $label" "$work/log" || true)"
  for chord in "$@"; do
    case "$chord" in
      type:*) xdotool type --window "$window" "${chord#type:}" ;;
      *) xdotool key --window "$window" "$chord" ;;
    esac
    sleep 0.4
  done
  for _ in $(seq 6000); do
    [ "$(grep -c "document job finished: $label" "$work/log" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  settle
  local started finished
  started="$(grep "document job started: $label" "$work/log" | tail -n 1 | stamp)"
  finished="$(grep "document job finished: $label" "$work/log" | tail -n 1 | stamp)"
  awk -v name="$name" -v a="$started" -v b="$finished" 'BEGIN { printf "%-8s %8.2f s\n", name, b - a }'
  sleep 2
}

echo "$layers layers of $size² to $to², Best Quality"
step resize Resizing ctrl+r ctrl+a "type:$to" Tab Return
step undo "Undoing Resize Image" ctrl+z
step redo "Redoing Resize Image" ctrl+y
step undo "Undoing Resize Image" ctrl+z
step redo "Redoing Resize Image" ctrl+y
