# The shared part of the comparison scripts in this folder; sourced, not run.
#
# What every script gets from it:
# - pinning: the script re-runs itself under `taskset -c $CORES` (default 6,7),
#   and every side, ours and the peers, is told to use that many threads;
# - alternation: each round runs every side once, in the opposite order to
#   the round before (ours first, then ours last), after one untimed warm-up
#   round that fills the page cache for all of them alike;
# - one statistic: the median of ROUNDS runs (default 5) for every side, with
#   the fastest and slowest run beside it, and ratios of medians only;
# - one kind of figure per table: whole processes are timed against whole
#   processes, from start to exit, each under `timeout` and GNU time (which
#   also gives its peak memory), and the scripts keep in-process figures in
#   tables of their own;
# - peers that are not installed are named and skipped;
# - a side that fails in the warm-up or passes LIMIT_S seconds (default 120)
#   is shown so and not run again (`timeout` ends it, by its process id); a
#   later failed run is counted beside the figures of the runs that worked.
#
#   CORES=4,5 ROUNDS=9 LIMIT_S=300 bench/compare/<script>.sh

CORES=${CORES:-6,7}
ROUNDS=${ROUNDS:-5}
LIMIT_S=${LIMIT_S:-120}
HARNESS_RUNNER=harness_run_once

# Re-runs the calling script pinned to $CORES unless it already is; then sets
# every program's thread count to the number of pinned cores, so none of them
# sizes its pool from the whole machine. Call as: harness_begin "$0" "$@".
harness_begin() {
  local script=$1
  shift
  if [[ ${HARNESS_PINNED:-} != "$CORES" ]]; then
    export HARNESS_PINNED=$CORES
    exec taskset -c "$CORES" bash "$script" "$@"
  fi
  HARNESS_THREADS=$(
    unset OMP_NUM_THREADS OMP_THREAD_LIMIT
    nproc
  )
  # libvips, GEGL, ImageMagick and OpenMP read these; our thread pool and
  # GLib's processor count follow the affinity mask by themselves.
  export VIPS_CONCURRENCY=$HARNESS_THREADS GEGL_THREADS=$HARNESS_THREADS MAGICK_THREAD_LIMIT=$HARNESS_THREADS \
    OMP_NUM_THREADS=$HARNESS_THREADS
  # Made once: a script that re-runs itself (under xvfb-run) keeps the same folder.
  [[ -n ${HARNESS_DIR:-} ]] || HARNESS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/compare-harness.XXXXXX")
  export HARNESS_DIR
  trap 'rm -rf "$HARNESS_DIR"' EXIT
  [[ -z ${HARNESS_ANNOUNCED:-} ]] || return 0
  export HARNESS_ANNOUNCED=1
  echo "pinned to cores $CORES ($HARNESS_THREADS threads for every side); $ROUNDS rounds after one warm-up round," \
    "sides alternated; median [fastest–slowest] in ms, peak memory in MiB; ratios are ours ÷ peer (below 1: ours is" \
    "faster). $(nproc --all) processors, $(uptime | sed 's/.*load average/load average/'): the machine may be shared."
}

# The path of our program NAME in BUILD_DIR/bench, or the command that builds
# it and a failed script when it is missing. Call as: tool=$(harness_program DIR NAME).
harness_program() {
  local tool=$1/bench/$2
  if [[ ! -x $tool ]]; then
    echo "$tool is missing; build it with: cmake --build $1 --target $2" >&2
    return 1
  fi
  echo "$tool"
}

# A fresh folder for a script's files, in tmpfs where there is one, removed
# with the harness's own at exit. Call as: harness_scratch NAME (sets work).
harness_scratch() {
  local parent=/dev/shm
  [[ -d $parent && -w $parent ]] || parent=${TMPDIR:-/tmp}
  work=$(mktemp -d "$parent/$1.XXXXXX")
  trap 'rm -rf "$work" "$HARNESS_DIR"' EXIT
}

# True when the peer's program is on the PATH; otherwise says which Debian
# package holds it (bench/compare/install-peers installs them all) and is false.
peer_available() {
  local name=$1 program=$2 package=$3
  if command -v "$program" >/dev/null 2>&1; then return 0; fi
  echo "skipped: $name ($program) is not installed; Debian package $package"
  return 1
}

# Runs one side's command once. Sets HARNESS_MS (wall time), HARNESS_KIB (peak
# memory) and HARNESS_STATUS (124: it passed the limit). The command is a
# string split into words by the shell's quoting rules, without starting a
# shell for it. A script whose figure is not "from start to exit" names its own
# function of the same contract in HARNESS_RUNNER.
harness_run_once() {
  local -a words
  eval "words=($1)"
  local status=0 t0 t1
  t0=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$HARNESS_DIR/rss" timeout "$LIMIT_S" "${words[@]}" >/dev/null 2>"$HARNESS_DIR/err" ||
    status=$?
  t1=$EPOCHREALTIME
  HARNESS_STATUS=$status
  HARNESS_MS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  HARNESS_KIB=$(tail -1 "$HARNESS_DIR/rss" 2>/dev/null || echo 0)
  [[ $HARNESS_KIB =~ ^[0-9]+$ ]] || HARNESS_KIB=0
}

# "median [fastest–slowest]" of the numbers on standard input.
harness_summary() {
  sort -n | awk '{ a[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "%.1f [%.1f–%.1f]", m, a[1], a[NR] }'
}

# Times whole processes and prints one block:
#   harness_compare TITLE NOTE SIDE COMMAND [SIDE COMMAND]...
# A first side named "ours" is divided by each peer: the ratios are of medians. NOTE
# says what differs in the work ("" when nothing does); it is printed under
# the figures. A command "-" means the side has no counterpart.
harness_compare() {
  local title=$1 note=$2
  shift 2
  local -a names=() commands=() times=() peaks=() states=() failures=() errors=()
  while (($# >= 2)); do
    names+=("$1")
    commands+=("$2")
    times+=("")
    peaks+=(0)
    failures+=(0)
    errors+=("")
    if [[ $2 == - ]]; then states+=(none); else states+=(ok); fi
    shift 2
  done
  local n=${#names[@]} i round k
  # The warm-up round: untimed, and it finds the sides that fail.
  for ((i = 0; i < n; i++)); do
    [[ ${states[i]} == ok ]] || continue
    "$HARNESS_RUNNER" "${commands[i]}"
    if ((HARNESS_STATUS == 124)); then
      states[i]=limit
    elif ((HARNESS_STATUS != 0)); then
      states[i]="failed ($HARNESS_STATUS): $(tail -1 "$HARNESS_DIR/err" | cut -c1-100)"
    fi
  done
  for ((round = 0; round < ROUNDS; round++)); do
    for ((k = 0; k < n; k++)); do
      if ((round % 2 == 0)); then i=$k; else i=$((n - 1 - k)); fi
      [[ ${states[i]} == ok ]] || continue
      "$HARNESS_RUNNER" "${commands[i]}"
      if ((HARNESS_STATUS == 124)); then
        states[i]=limit
      elif ((HARNESS_STATUS != 0)); then
        # A side that passed the warm-up and fails now and then (a program
        # crashing on start) is counted, not dropped.
        failures[i]=$((failures[i] + 1))
        errors[i]="status $HARNESS_STATUS: $(tail -1 "$HARNESS_DIR/err" | cut -c1-100)"
      else
        times[i]+="$HARNESS_MS "
        ((HARNESS_KIB > peaks[i])) && peaks[i]=$HARNESS_KIB
      fi
    done
  done
  echo "$title"
  local ours_median="" median
  for ((i = 0; i < n; i++)); do
    case ${states[i]} in
      none) printf '  %-8s —\n' "${names[i]}" ;;
      limit) printf '  %-8s stopped after %s s\n' "${names[i]}" "$LIMIT_S" ;;
      ok)
        if [[ -z ${times[i]} ]]; then
          printf '  %-8s every run failed, the last with %s\n' "${names[i]}" "${errors[i]}"
          continue
        fi
        median=$(printf '%s\n' ${times[i]} | harness_summary)
        local ratio=""
        if ((i == 0)) && [[ ${names[0]} == ours ]]; then
          ours_median=${median%% *}
        elif [[ -n $ours_median ]]; then
          ratio=$(awk -v a="$ours_median" -v b="${median%% *}" 'BEGIN { printf "ours ÷ this %.2f", a / (b > 0 ? b : 1) }')
        fi
        printf '  %-8s %-28s %7.0f MiB   %s\n' "${names[i]}" "$median ms" "$((peaks[i] / 1024))" "$ratio"
        ((failures[i] == 0)) ||
          printf '  %-8s (%d of %d runs failed, the last with %s)\n' "" "${failures[i]}" "$ROUNDS" "${errors[i]}"
        ;;
      *) printf '  %-8s %s\n' "${names[i]}" "${states[i]}" ;;
    esac
  done
  [[ -z $note ]] || echo "  differs: $note"
}
