# Sourced by the window benchmarks: they stop at once, saying what to build,
# when a program they start is missing.
need_programs() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "build it first: $program is missing"; exit 1; }
  done
  command -v xdotool >/dev/null || { echo "xdotool is missing"; exit 1; }
}

# Starts the calling script again inside a virtual X server (Xvfb, where Mesa
# draws on the processor) unless it already runs under a display.
in_x_server() {
  [ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x820x24" "$@"
}
