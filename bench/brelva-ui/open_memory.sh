#!/usr/bin/env bash
# The memory an opening takes, in the real program in an X server (Xvfb, so
# Mesa draws on the CPU), with an 8000 × 8000 PNG (`SIZE`), two ways:
#
# - file-open: the editor on screen with no picture opens the file with
#   File › Open, a stand-in answering the file dialog. Its resident memory is
#   read before the key, its peak is then counted afresh (the kernel's
#   high-water mark reset through /proc/PID/clear_refs) and read once the
#   canvas and the layer thumbnails show the picture whole and `SETTLE`
#   seconds (3) have passed: the opening's own memory is the peak less the
#   memory before.
# - launch: a fresh editor started with the file; its peak once the picture
#   shows whole, the process's own memory (the renderer, the fonts) included.
# - recent: a fresh editor started without a file whose recent files hold it
#   (left by the launch run); its peak once the start screen's card has the
#   file's picture.
#
# Both are shown beside the picture's RGBA pixels (SIZE² × 4 bytes). Programs
# alternate, round after round (`ROUNDS`, 3), so a busy machine weighs on all
# alike:
#
#   taskset -c 6,7 bench/brelva-ui/open_memory.sh OLD/src/brelva NEW/src/brelva
#   SIZE=6000 bench/brelva-ui/open_memory.sh build/src/brelva
#
# Prints one line per run and the medians per program.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
rounds="${ROUNDS:-3}"
size="${SIZE:-8000}"
settle="${SETTLE:-3}"
maker="${MAKER:-$here/../../build/bench/io_compare}"
[ "$#" -gt 0 ] || { echo "usage: $0 BRELVA [BRELVA ...]"; exit 1; }
. "$here/need_programs.sh"
need_programs "$@" "$maker"

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "making the $size × $size PNG" >&2
"$maker" make "$size" "$work/big.raw" >/dev/null
"$maker" png "$work/big.raw" "$size" "$work/big.png" >/dev/null
rm -f "$work/big.raw"
printf '#!/bin/sh\necho "%s"\n' "$work/big.png" >"$work/answer.sh"
chmod +x "$work/answer.sh"
pixels_kib=$((size * size * 4 / 1024))

kib() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$pid/status"; }
# Waits up to two minutes for a line holding $1 after the log's first line holding $2.
wait_after() {
  for _ in $(seq 1200); do
    awk -v line="$1" -v after="$2" 'index($0, after) { seen = 1 } seen && index($0, line) { found = 1 }
                                    END { exit !found }' "$work/log" && return 0
    sleep 0.1
  done
  echo "never logged \"$1\" after \"$2\"" >&2
  return 1
}
# Waits until the picture the log's line "opened" names shows whole, in the
# canvas and in the Layers section, and then the settling time.
wait_shown() {
  wait_after 'canvas complete' 'opened ' && wait_after 'layer thumbnails complete' 'opened ' && sleep "$settle"
}
# Starts the editor with the arguments, its stored records in $config.
start_editor() {
  : >"$work/log"
  XDG_CONFIG_HOME="$config" BRELVA_DIALOG_PROGRAM="$work/answer.sh" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    SPDLOG_LEVEL="info,brelva::canvas=debug,brelva::ui::layers=debug,brelva::files=debug" "$@" 2>"$work/log" &
  pid=$!
}
stop_editor() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# A File › Open in a running editor: prints "before peak" in KiB, or "failed".
file_open() {
  config="$work/config-$RANDOM"
  start_editor "$1"
  local window result=failed
  window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Brelva' | head -n 1 || true)"
  if [ -n "$window" ] && wait_after 'first frame drawn' 'first frame drawn'; then
    # Past the start-up's own work (the fonts, the plugin GPU) before the key.
    sleep 3
    xdotool windowfocus --sync "$window" mousemove --window "$window" 540 440
    local before
    before="$(kib VmRSS)"
    echo 5 >"/proc/$pid/clear_refs"
    xdotool key --window "$window" ctrl+o
    ! wait_shown || result="$before $(kib VmHWM)"
  fi
  stop_editor
  echo "$result"
}

# A fresh editor started with the file: prints its peak in KiB, or "failed".
# Its recent files, in the folder $2, then hold the file.
launch() {
  config="$work/config-$RANDOM"
  start_editor "$1" "$work/big.png"
  local result=failed
  ! wait_shown || result="$(kib VmHWM)"
  if [ "$result" != failed ]; then
    # Quit as a user does, so that the recent files are kept.
    local window
    window="$(xdotool search --name 'big.png' | head -n 1 || true)"
    [ -z "$window" ] || xdotool windowfocus --sync "$window" key --window "$window" ctrl+q || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -rf "$2"
    cp -r "$config" "$2"
  fi
  stop_editor
  echo "$result"
}

# A fresh editor with the recent files of the folder $2 and no file: prints
# its peak in KiB once the start screen's card has the picture, or "failed".
recent() {
  [ -d "$2" ] || { echo failed; return; }
  config="$work/config-$RANDOM"
  cp -r "$2" "$config"
  start_editor "$1"
  local result=failed
  # A build that does not log the card's picture shows it by the picture read
  # for it having gone again: its peak then stands half the pixels above.
  for _ in $(seq 1200); do
    if grep -q 'recent file picture made' "$work/log" ||
      [ $(($(kib VmHWM) - $(kib VmRSS))) -gt $((pixels_kib / 2)) ]; then
      sleep "$settle"
      result="$(kib VmHWM)"
      break
    fi
    sleep 0.1
  done
  stop_editor
  echo "$result"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
ratio() { awk -v k="$1" -v p="$pixels_kib" 'BEGIN { printf "%.2f", k / p }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ t[NR] = $1 } END { if (NR) print t[int((NR + 1) / 2)] }'; }
declare -A added launched recents
# Prints the peak $4 (KiB, or "failed") of the way $3 in round $1 of the
# program $2, and keeps it in the array named $5.
keep_peak() {
  local -n kept="$5"
  if [ "$4" = failed ]; then
    echo "round $1  $2  $3 failed"
  else
    printf 'round %s  %s  %-9s  peak %s MiB = %s × the pixels\n' "$1" "$2" "$3" "$(mib "$4")" "$(ratio "$4")"
    kept["$2"]+="$4 "
  fi
}
for round in $(seq "$rounds"); do
  for program in "$@"; do
    read -r before peak <<<"$(file_open "$program")"
    if [ "$before" = failed ]; then
      echo "round $round  $program  file-open failed"
    else
      echo "round $round  $program  file-open  before $(mib "$before") MiB  peak $(mib "$peak") MiB " \
        " the opening $(mib $((peak - before))) MiB = $(ratio $((peak - before))) × the pixels"
      added["$program"]+="$((peak - before)) "
    fi
    keep_peak "$round" "$program" launch "$(launch "$program" "$work/recent-config")" launched
    keep_peak "$round" "$program" recent "$(recent "$program" "$work/recent-config")" recents
  done
done
echo "medians (the pixels $(mib "$pixels_kib") MiB):"
for program in "$@"; do
  opening="$(median <<<"${added["$program"]:-}")"
  whole="$(median <<<"${launched["$program"]:-}")"
  card="$(median <<<"${recents["$program"]:-}")"
  printf '  %s\n    file-open: the opening %s\n    launch: the process %s\n    recent: the process %s\n' "$program" \
    "${opening:+$(mib "$opening") MiB = $(ratio "$opening") × the pixels}" \
    "${whole:+$(mib "$whole") MiB = $(ratio "$whole") × the pixels}" \
    "${card:+$(mib "$card") MiB = $(ratio "$card") × the pixels}"
done
