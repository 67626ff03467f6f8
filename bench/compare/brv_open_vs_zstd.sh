#!/usr/bin/env bash
# Times opening a 20-layer 4096 × 4096 native document in a fresh process on
# one core against `zstd -d -T1` of the same pixel bytes into tmpfs, and
# prints the open's peak memory beside the document's pixel bytes.
#
# Both sides decompress the same amount of zstd level-3 data: every layer and
# mask block of the document, concatenated and compressed as one stream. The
# files live in a tmpfs folder and are in the page cache.
#
#   bench/compare/brv_open_vs_zstd.sh [BUILD_DIR] [CORE]
# With OTHER=path/to/io_compare, a second io_compare (say an older build) is
# timed in the same run, for a before-and-after row. The commands take turns,
# run by run, so that a change in the machine's load falls on all of them.
# "sys" is the kernel's share of the processor time: mostly giving the
# process fresh memory for its output, pixels or file pages.
#
# With PAUSE=SECONDS, each run waits that long first. Memory freed by the run
# before stays ready for a quick next run, but a virtual machine that hands
# idle memory back to its host (free page reporting) makes a run after a
# pause pay for getting it back: PAUSE=4 times the open of a user who has not
# just closed another large document.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
core=${2:-7}
tool=$build/bench/io_compare
[[ -x $tool ]] || { echo "$tool is missing; build it with: cmake --build $build --target io_compare" >&2; exit 1; }
runs=${RUNS:-3}
scratch_parent=/dev/shm
[[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_parent/brv_open.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" brv-make 4096 20 "$work/doc.brv" 2> /dev/null
mkdir "$work/blocks"
"$tool" brv-layers "$work/doc.brv" "$work/blocks" 2> /dev/null
cat "$work"/blocks/*.raw > "$work/blocks.all"
rm -rf "$work/blocks"
zstd -3 -T1 -q -f "$work/blocks.all" -o "$work/blocks.zst"
rm -f "$work/blocks.all"

# One run of a command: wall, user and system seconds, peak resident KiB.
time_one() {
  local pause=${PAUSE:-0}
  [[ $pause == 0 ]] || sleep "$pause"
  /usr/bin/time -f "%e %U %S %M" -o "$work/one" taskset -c "$core" "$@" > /dev/null 2> "$work/err"
  rm -f "$work/out"
  cat "$work/one"
}
# The median of one column of a file of runs.
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }
# Prints wall, cpu (user + system), user, sys and peak MiB: the medians of a file of runs.
medians() {
  printf '%s %s %s %s %s' "$(awk '{ print $1 }' "$1" | median)" "$(awk '{ print $2 + $3 }' "$1" | median)" \
    "$(awk '{ print $2 }' "$1" | median)" "$(awk '{ print $3 }' "$1" | median)" \
    "$(awk '{ print int($4 / 1024) }' "$1" | median)"
}

echo "document $(stat -c %s "$work/doc.brv") bytes; zstd stream $(stat -c %s "$work/blocks.zst") bytes; core $core; median of $runs; pause ${PAUSE:-0} s"
: > "$work/zstd.times" > "$work/other.times" > "$work/tool.times"
open_with() {
  time_one "$1" brv-open "$work/doc.brv" >> "$work/$2.times"
  cp "$work/err" "$work/$2.err"
}
for ((i = 0; i < runs; i++)); do
  time_one zstd -d -T1 -q -f "$work/blocks.zst" -o "$work/out" >> "$work/zstd.times"
  # The two opens swap places every run: the one right after zstd gets the
  # memory zstd's output gave back, the other the memory the first open did.
  if [[ -z ${OTHER:-} ]]; then
    open_with "$tool" tool
  elif ((i % 2 == 0)); then
    open_with "$OTHER" other
    open_with "$tool" tool
  else
    open_with "$tool" tool
    open_with "$OTHER" other
  fi
done
read -r zw zc zu zs _ <<< "$(medians "$work/zstd.times")"
printf '%-22s wall %6.2f s   cpu %6.2f s   user %5.2f s   sys %5.2f s\n' "zstd -d -T1 to tmpfs" "$zw" "$zc" "$zu" "$zs"
row() {
  local name=$1 times=$2 err=$3 w c u s m
  read -r w c u s m <<< "$(medians "$times")"
  printf '%-22s wall %6.2f s   cpu %6.2f s   user %5.2f s   sys %5.2f s   peak %5d MiB   wall/zstd %4.2f   cpu/zstd %4.2f   (%s)\n' \
    "$name" "$w" "$c" "$u" "$s" "$m" "$(awk -v a="$w" -v b="$zw" 'BEGIN { print a / b }')" \
    "$(awk -v a="$c" -v b="$zc" 'BEGIN { print a / b }')" "$(grep -h peak "$err" || true)"
}
[[ -n ${OTHER:-} ]] && row "other io_compare" "$work/other.times" "$work/other.err"
row "io_compare brv-open" "$work/tool.times" "$work/tool.err"
