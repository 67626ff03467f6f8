#!/usr/bin/env bash
# Times opening a 20-layer 4096 × 4096 native document in a fresh process on
# one core against two peers that decompress the same pixel bytes, and prints
# the open's peak memory beside the document's pixel bytes:
# - `zstd -d -T1` into tmpfs: its output goes to the page cache, whose pages
#   the kernel need not zero first, while the open fills fresh memory;
# - the fair peer, `io_compare zstd-open`: libzstd decompressing the same
#   stream into fresh memory taken as the open takes it (huge pages,
#   populated in one call), the file read a megabyte at a time. The open's
#   goal is to take no longer than this one.
#
# All sides decompress the same zstd level-3 data: every layer and mask block
# of the document, concatenated and compressed as one stream. The files live
# in a tmpfs folder and are in the page cache.
#
#   bench/compare/brv_open_vs_zstd.sh [BUILD_DIR] [CORE]
# SIDE and LAYERS make another document (LAYERS=100 SIDE=2048: 100 layers of
# 2048 × 2048).
# With OTHER=path/to/io_compare, a second io_compare (say an older build) is
# timed in the same run, for a before-and-after row. The commands take turns,
# and the order turns round run by run, so that each one follows each other
# one as often: a run right after a large one gets the memory it gave back,
# and a change in the machine's load falls on all of them.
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

"$tool" brv-make "${SIDE:-4096}" "${LAYERS:-20}" "$work/doc.brv" 2> /dev/null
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
# One command of the rotation by name; its times go to $work/NAME.times and
# its last report to $work/NAME.err.
run_one() {
  case $1 in
    zstd) time_one zstd -d -T1 -q -f "$work/blocks.zst" -o "$work/out" ;;
    peer) time_one "$tool" zstd-open "$work/blocks.zst" ;;
    tool) time_one "$tool" brv-open "$work/doc.brv" ;;
    other) time_one "$OTHER" brv-open "$work/doc.brv" ;;
  esac >> "$work/$1.times"
  cp "$work/err" "$work/$1.err"
  # The timed step in process ("open N ms", "zstd-open N ms"): start-up and exit left out.
  awk '$NF == "ms" && $2 != "cpu" { print $2; exit }' "$work/err" >> "$work/$1.ms"
}
names=(zstd peer tool)
[[ -z ${OTHER:-} ]] || names+=(other)
for name in "${names[@]}"; do : > "$work/$name.times" > "$work/$name.ms"; done
for ((i = 0; i < runs; i++)); do
  for ((j = 0; j < ${#names[@]}; j++)); do run_one "${names[(i + j) % ${#names[@]}]}"; done
done
read -r zw zc zu zs _ <<< "$(medians "$work/zstd.times")"
read -r pw pc pu ps pm <<< "$(medians "$work/peer.times")"
printf '%-28s wall %6.2f s   cpu %6.2f s   user %5.2f s   sys %5.2f s\n' "zstd -d -T1 to tmpfs" "$zw" "$zc" "$zu" "$zs"
pin=$(median < "$work/peer.ms")
printf '%-28s wall %6.2f s   cpu %6.2f s   user %5.2f s   sys %5.2f s   peak %5d MiB   in process %6.0f ms\n' \
  "zstd into fresh memory" "$pw" "$pc" "$pu" "$ps" "$pm" "$pin"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() {
  local name=$1 w c u s m in
  read -r w c u s m <<< "$(medians "$work/$2.times")"
  in=$(median < "$work/$2.ms")
  printf '%-28s wall %6.2f s   cpu %6.2f s   user %5.2f s   sys %5.2f s   peak %5d MiB   in process %6.0f ms\n' \
    "$name" "$w" "$c" "$u" "$s" "$m" "$in"
  printf '%-28s wall/fresh %s   cpu/fresh %s   in process/fresh %s   wall/zstd %s   (%s)\n' "" "$(ratio "$w" "$pw")" \
    "$(ratio "$c" "$pc")" "$(ratio "$in" "$pin")" "$(ratio "$w" "$zw")" "$(grep -h peak "$work/$2.err")"
}
[[ -z ${OTHER:-} ]] || row "other io_compare" other
row "io_compare brv-open" tool
