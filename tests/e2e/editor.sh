# Sourced by the GUI tests, inside the X server that xvfb-run made: starts the
# editor ($1) with a small PNG (or a copy, under its own extension, of the file
# $launch_image names) as launch argument and its log at the level $2, waits
# until its window shows the opened image, and leaves $brelva, $work (with
# the log in $work/log), $pid, $window, wait_for and quit_editor for the test.
# With "empty" as $3 the editor starts without the launch file.
# Exits 77 (skipped) without xdotool or ImageMagick.

brelva="$1"
command -v xdotool >/dev/null && command -v convert >/dev/null || exit 77

work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
launch_name=launch.png
if [ -n "${launch_image:-}" ]; then
  launch_name="launch.${launch_image##*.}"
  cp "$launch_image" "$work/$launch_name"
else
  convert -size 64x48 gradient:red-blue "PNG32:$work/$launch_name"
fi

# The stored records go to the test's own folder, never to the user's.
launch=("$work/$launch_name")
[ "${3:-}" != empty ] || launch=()
XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="$2" "$brelva" "${launch[@]}" 2>"$work/log" &
pid=$!

window="$(timeout 20 xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared"; cat "$work/log"; exit 1; }

# The title names the opened image once the launch file has been opened.
[ ${#launch[@]} -eq 0 ] || timeout 10 xdotool search --sync --name "$launch_name" >/dev/null

# Waits up to ten seconds for the log to show the text.
wait_for() {
  for _ in $(seq 100); do
    grep -q "$1" "$work/log" && return 0
    sleep 0.1
  done
  echo "never logged: $1"; cat "$work/log"; exit 1
}

# Presses Ctrl+Q and waits up to ten seconds for the editor to end.
quit_editor() {
  xdotool windowfocus --sync "$window"
  # The editor may quit on the key press, before xdotool sends the release to a
  # window that no longer exists; whether it quit is checked below.
  xdotool key --window "$window" ctrl+q 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "the editor did not quit on Ctrl+Q"; cat "$work/log"; exit 1
}
