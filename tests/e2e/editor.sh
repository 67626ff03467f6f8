# Sourced by the GUI tests, inside the X server that xvfb-run made: starts the
# editor ($1) with a small PNG as launch argument and its log at the level
# $2, waits until its window shows the opened image, and leaves $brelva,
# $work (with the log in $work/log), $pid and $window for the test, and
# wait_for, which waits up to ten seconds for a text in the log.
# Exits 77 (skipped) without xdotool or ImageMagick.

brelva="$1"
command -v xdotool >/dev/null && command -v convert >/dev/null || exit 77

work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
convert -size 64x48 gradient:red-blue "PNG32:$work/launch.png"

SPDLOG_LEVEL="$2" "$brelva" "$work/launch.png" 2>"$work/log" &
pid=$!

window="$(timeout 20 xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared"; cat "$work/log"; exit 1; }

# The title names the opened image once the launch file has been opened.
timeout 10 xdotool search --sync --name 'launch.png' >/dev/null

wait_for() {
  for _ in $(seq 100); do
    grep -q "$1" "$work/log" && return 0
    sleep 0.1
  done
  echo "never logged: $1"; cat "$work/log"; exit 1
}
