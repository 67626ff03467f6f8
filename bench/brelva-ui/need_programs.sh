# Sourced by the window benchmarks: they stop at once, saying what to build,
# when a program they start is missing.
need_programs() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "build it first: $program is missing"; exit 1; }
  done
  command -v xdotool >/dev/null || { echo "xdotool is missing"; exit 1; }
}
