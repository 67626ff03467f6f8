#!/usr/bin/env bash
# Times opening and saving PNG and JPEG against libvips and ImageMagick in the
# same run, on the same 4096 × 4096 photo-like picture.
#
# What is timed: the wall-clock time of one whole process per operation, from
# start to exit, with every file in a tmpfs directory:
#   decode: the PNG or JPEG file is read and decoded into memory
#     vips: `vips avg in.png` (decode, then one sum over the pixels)
#     magick: `convert in.png null:`
#     ours: build/bench/io_compare decode in.png (decode only, nothing written)
#   encode: the picture is read from a raw or .v file and written
#     vips: `vips pngsave in.v out.png` / `vips jpegsave in.v out.jpg --Q 95 --subsample-mode off`
#     magick: `convert -size … -depth 8 rgb:in.raw out.png` / `-quality 95 -sampling-factor 1x1 out.jpg`
#     ours: io_compare png|jpeg in.raw 4096 out (Auto-detect PNG, JPEG quality 95 without subsampling)
# Our PNG writer always uses deflate level 1 with the Sub filter on every row,
# so the PNG encode rows give the others the same: `vips pngsave --compression 1
# --filter sub` and ImageMagick's `-quality 11` (level 1, filter 1 = Sub). A
# second row shows vips and ImageMagick at their defaults (level 6, vips: no
# filter, ImageMagick: adaptive), which is different work from ours.
# io_compare also prints the codec's time alone, decoding into memory or
# encoding from it; it is shown in brackets. Decoding writes nothing on any
# side: `vips avg in.png` decodes every pixel into memory and sums them, and
# ImageMagick decodes into `null:`. Every ratio is ours ÷ theirs (below 1: we
# are faster).
# The files decoded are written by vips, so no side decodes its own output.
# Each command runs RUNS times (default 5); the median is reported.
#
#   bench/compare/io_vs_vips.sh [BUILD_DIR]
set -euo pipefail

if ! command -v vips > /dev/null; then
  echo "vips is not installed. Install it by hand with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends libvips-tools" >&2
  exit 1
fi
# A shell stand-in for convert may come first on PATH; the real one is in /usr/bin.
magick=/usr/bin/convert
[[ -x $magick ]] || magick=$(command -v convert || true)

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tool=$build/bench/io_compare
if [[ ! -x $tool ]]; then
  echo "$tool is missing; build it with: cmake --build $build --target io_compare" >&2
  exit 1
fi

runs=${RUNS:-5}
size=4096
scratch_parent=/dev/shm
[[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_parent/io_vs_vips.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" make $size "$work/in.raw"
vips rawload "$work/in.raw" "$work/in.v" $size $size 3
vips copy "$work/in.v" "$work/in.png"
vips jpegsave "$work/in.v" "$work/in.jpg" --Q 95 --subsample-mode off

# Median wall time in milliseconds of RUNS runs of the command.
median_ms() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null 2> "$work/last.err"
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

# Median of io_compare's own "<op> N ms" lines over RUNS runs.
median_codec_ms() {
  : > "$work/codec.times"
  for ((i = 0; i < runs; i++)); do
    "$@" 2>&1 > /dev/null | awk '/ ms$/ && $2 != "cpu" { print $2 }' >> "$work/codec.times"
  done
  sort -n "$work/codec.times" | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] }'
}

row() {
  local title=$1 vips_cmd=$2 magick_cmd=$3 ours_cmd=$4
  local v m o c
  v=$(median_ms $vips_cmd)
  if [[ -n $magick ]]; then m=$(median_ms $magick_cmd); else m=nan; fi
  o=$(median_ms $ours_cmd)
  c=$(median_codec_ms $ours_cmd)
  printf '%-34s vips %7.1f ms   magick %7.1f ms   ours %7.1f ms [%7.1f]   ours/vips %5.2f   ours/magick %5.2f\n' \
    "$title" "$v" "$m" "$o" "$c" "$(awk -v a="$o" -v b="$v" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$o" -v b="$m" 'BEGIN { printf "%.2f", a / b }')"
}

echo "vips $(vips --version | sed 's/^vips-//'), $($magick -version | head -1 | cut -d' ' -f2-3), $(nproc) processors, median of $runs runs"
echo "files: PNG $(stat -c %s "$work/in.png") bytes, JPEG $(stat -c %s "$work/in.jpg") bytes; vips start-up alone: $(median_ms vips --version) ms"
row "PNG decode" "vips avg $work/in.png" "$magick $work/in.png null:" "$tool decode $work/in.png"
row "JPEG decode" "vips avg $work/in.jpg" "$magick $work/in.jpg null:" "$tool decode $work/in.jpg"
row "PNG encode (level 1, Sub: same)" "vips pngsave $work/in.v $work/out.png --compression 1 --filter sub" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw -quality 11 $work/out.png" \
  "$tool png $work/in.raw $size $work/out.png"
row "PNG encode (theirs at default)" "vips pngsave $work/in.v $work/out.png" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw $work/out.png" "$tool png $work/in.raw $size $work/out.png"
row "JPEG encode (Q95 4:4:4)" "vips jpegsave $work/in.v $work/out.jpg --Q 95 --subsample-mode off" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw -quality 95 -sampling-factor 1x1 $work/out.jpg" \
  "$tool jpeg $work/in.raw $size $work/out.jpg"
