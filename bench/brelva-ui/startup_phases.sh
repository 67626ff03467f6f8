#!/usr/bin/env bash
# Where the editor's start goes, phase by phase: the real program in an X
# server (Xvfb, so Mesa draws on the CPU), started with no file, its start-up
# log read until the first frame is on screen. Prints, for every phase and
# finer step the log names ("startup: …" at info, "startup step: …" at debug
# under brelva::startup), the median of ROUNDS runs in milliseconds since the
# process started, with the fastest and slowest run beside it; the line
# "frame 1: swapped" is the first frame on screen. A second table counts the
# same steps from the run's own "window created" (the window and its OpenGL
# context), so each part reads as the difference of two lines there.
#
# build/bench/bare_window is the floor to set beside the editor: a bare GLFW
# window with the editor's hints, cleared and swapped, logging the same steps
# (give it after the editor: the configuration is made by the first program).
# build/bench/one_quad is the floor the issue sets: one shader compiled, one
# quad drawn and swapped; build/bench/least_quad the same without the editor's
# window hints, the least such program. Every run also counts the first frame from the
# launch itself ("first frame since the launch": the loader and everything
# before main() included), and with more than one program the last one's
# median is taken from each other's.
#
# Give two programs to see a change: the rounds alternate them (the first one
# first, then last) after one untimed warm-up start of each, pinned like the
# comparison scripts (harness.sh; CORES here defaults to 0,1, the X server
# shares them). Every start gets a copy of one configuration folder made by an
# untimed start that opened three pictures, so the start screen shows their
# cards as on any later start; CONFIG=DIR (an XDG_CONFIG_HOME holding a
# "brelva" folder, e.g. with stored plugins) is copied instead. The starts of
# each program share one cache folder of their own (XDG_CACHE_HOME; one per
# program, as a kept font atlas is one build's), which its untimed start
# fills as a first start does, lingering a second for what it writes after
# its first frame: the rounds are later starts.
#
#   bench/brelva-ui/startup_phases.sh                              # build/src/brelva
#   ROUNDS=15 bench/brelva-ui/startup_phases.sh OLD/brelva NEW/brelva
#   CONFIG=~/.config ROUNDS=9 bench/brelva-ui/startup_phases.sh build/src/brelva
#   CORES=2,3 ROUNDS=9 bench/brelva-ui/startup_phases.sh build/src/brelva
#   COLD=1 ROUNDS=11 bench/brelva-ui/startup_phases.sh build/src/brelva build/bench/least_quad
#   ROUNDS=9 bench/brelva-ui/startup_phases.sh OLD/brelva build/src/brelva build/bench/bare_window
#   ROUNDS=11 bench/brelva-ui/startup_phases.sh build/src/brelva build/bench/one_quad
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export CORES=${CORES:-0,1}
source "$here/../compare/harness.sh"
harness_begin "$0" "$@"

if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

programs=("$@")
((${#programs[@]} > 0)) || programs=("$here/../../build/src/brelva")
for program in "${programs[@]}"; do
  [[ -x $program ]] || { echo "build it first: $program is missing"; exit 1; }
done
for tool in xdotool convert; do
  command -v $tool >/dev/null || { echo "$tool is missing"; exit 1; }
done

work=$(mktemp -d)
pid=""
trap '[[ -z $pid ]] || kill "$pid" 2>/dev/null || true; rm -rf "$work" "$HARNESS_DIR"' EXIT
for colour in red green blue; do
  /usr/bin/convert -size 640x480 "gradient:$colour-white" "PNG32:$work/$colour.png"
done

# Waits for a line in the log, up to LIMIT_S seconds; false when it never came
# or the program ended first.
wait_for_line() {
  local pattern=$1 log=$2 until=$((SECONDS + LIMIT_S))
  while ((SECONDS < until)); do
    grep -q "$pattern" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# Ends the started program by its id.
end_program() {
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# The configuration every start copies: one start that opened the pictures
# and quit with Ctrl+Q, so they are in the recent list.
prepare_config() {
  local program=$1 config=$work/config
  XDG_CONFIG_HOME=$config XDG_CACHE_HOME=$work/cache-0 "$program" "$work/red.png" "$work/green.png" "$work/blue.png" \
    2>"$work/prepare.log" &
  pid=$!
  wait_for_line 'first frame drawn' "$work/prepare.log" || { echo "the editor did not start:"; cat "$work/prepare.log"; exit 1; }
  local window
  window=$(timeout 30 xdotool search --sync --name 'blue.png' | head -1) || true
  sleep 1
  [[ -z $window ]] || xdotool windowfocus "$window" key --clearmodifiers ctrl+q 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  end_program
}

# One start of program $1 (the $3rd given) as side $2: its phase lines go to $work/side-$2.
run_once() {
  local program=$1 side=$2 log=$work/run.log cache=$work/cache-$3
  rm -rf "$work/run-config"
  cp -r "$work/config" "$work/run-config"
  if [[ -n ${COLD:-} ]]; then
    cache=$work/cold-cache
    rm -rf "$cache"
  fi
  # Gone before the start: on a loaded machine the started shell may not yet
  # have opened the log when the first look for its line comes, which would
  # find the last run's.
  rm -f "$log" "$work/launched"
  # The clock starts in the started shell, the moment before it becomes the program.
  {
    echo "$EPOCHREALTIME" >"$work/launched"
    XDG_CONFIG_HOME=$work/run-config XDG_CACHE_HOME=$cache SPDLOG_LEVEL="info,brelva::startup=debug" \
      exec "$program" 2>"$log"
  } &
  pid=$!
  if ! wait_for_line 'first frame drawn' "$log"; then
    echo "run of $program failed; last line: $(grep . "$log" | tail -1)"
    end_program
    return 1
  fi
  # A program that logs its steps also logs the second frame's.
  ! grep -q 'startup step' "$log" || wait_for_line 'frame 2: swapped' "$log" || true
  [[ $side != warmup ]] || sleep 1
  end_program
  # "name<TAB>ms<TAB>ms since the window was created" per phase or step, in the order logged.
  sed -nE 's/.*startup( step)?: (.*) \+([0-9.]+) ms$/\2\t\3/p' "$log" |
    awk -F'\t' '{ n[NR] = $1; t[NR] = $2; if ($1 == "window created") w = $2 }
      END { for (i = 1; i <= NR; ++i) printf "%s\t%s\t%s\n", n[i], t[i], w == "" ? "" : t[i] - w }' >>"$work/side-$side"
  # The first frame from the launch itself: the wall-clock time its line was
  # logged at, less the launch's. Unlike the program's own count, it holds the
  # loader and the libraries' start before main(), to the millisecond.
  local logged
  logged=$(sed -nE 's/^\[([0-9-]+ [0-9:.]+)\].*first frame drawn.*/\1/p' "$log" | head -1)
  # Less the program's own count of that frame, it is the time from the
  # launch to main(): the loader, the libraries' constructors and the program's own.
  local own
  own=$(sed -nE 's/.*startup: first frame drawn \+([0-9.]+) ms$/\1/p' "$log" | head -1)
  [[ -z $logged ]] ||
    awk -v a="$(<"$work/launched")" -v b="$(date -d "$logged" +%s.%N)" -v own="$own" \
      'BEGIN { printf "first frame since the launch\t%.1f\t\n", (b - a) * 1000
               if (own != "") printf "main() since the launch\t%.1f\t\n", (b - a) * 1000 - own }' >>"$work/side-$side"
}

if [[ -n ${CONFIG:-} ]]; then
  cp -r "$CONFIG" "$work/config"
else
  prepare_config "${programs[0]}"
fi
n=${#programs[@]}
for ((i = 0; i < n; i++)); do run_once "${programs[i]}" warmup "$i" >/dev/null; done
rm -f "$work/side-warmup"
for ((round = 0; round < ROUNDS; round++)); do
  for ((k = 0; k < n; k++)); do
    if ((round % 2 == 0)); then i=$k; else i=$((n - 1 - k)); fi
    run_once "${programs[i]}" "$i" "$i" || true
  done
done

# Every name in the order the first program logs them, then those only others log.
names=$(for ((i = 0; i < n; i++)); do cut -f1 "$work/side-$i" 2>/dev/null; done | awk '!seen[$0]++')
# One table of column $1 of the side files: 2, since the process started; 3, since the window was created.
table() {
  local column=$1 header name line figure
  header=$(printf '%-44s' "phase or step")
  for ((i = 0; i < n; i++)); do header+=$(printf '  %-26s' "program $((i + 1))"); done
  echo "$header"
  while IFS= read -r name; do
    line=$(printf '%-44s' "$name")
    for ((i = 0; i < n; i++)); do
      figure=$(awk -F'\t' -v n="$name" -v c="$column" '$1 == n && $c != "" { print $c }' "$work/side-$i" 2>/dev/null |
        harness_summary)
      line+=$(printf '  %-26s' "$figure")
    done
    echo "$line"
  done <<<"$names"
}
echo "ms since the program's own count began (its first code, after the loader), median [fastest–slowest] of the runs; a phase or step a program does not log shows -"
table 2
echo
echo "ms since the window and its OpenGL context were created (\"window created\"), median [fastest–slowest]"
table 3
for ((i = 0; i < n; i++)); do
  echo "program $((i + 1)): ${programs[i]} ($(grep -c "^first frame drawn" "$work/side-$i" 2>/dev/null) runs)"
done
# The first frame since the launch against the last program's (the floor), by medians.
if ((n > 1)); then
  median() { awk -F'\t' '$1 == "first frame since the launch" { print $2 }' "$1" | harness_summary | cut -d' ' -f1; }
  floor=$(median "$work/side-$((n - 1))")
  for ((i = 0; i < n - 1; i++)); do
    echo "first frame since the launch, program $((i + 1)) less program $n: $(awk -v a="$(median "$work/side-$i")" \
      -v b="$floor" 'BEGIN { printf "%+.1f ms", a - b }')"
  done
fi
