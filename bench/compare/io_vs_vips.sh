#!/usr/bin/env bash
# Times opening and saving PNG and JPEG against libvips and ImageMagick in the
# same run, on the same 4096 × 4096 photo-like picture.
#
# What is timed: the wall-clock time of one whole process per operation, from
# start to exit, with every file in a tmpfs directory:
#   decode: the PNG or JPEG file is read and decoded
#     vips: `vips copy in.png out.v` (decode, then write its raw .v format)
#     magick: `convert in.png RGBA:out.raw`
#     ours: build/bench/io_compare decode in.png (decode only, nothing written)
#   encode: the picture is read from a raw or .v file and written
#     vips: `vips pngsave in.v out.png` / `vips jpegsave in.v out.jpg --Q 95 --subsample-mode off`
#     magick: `convert -size … -depth 8 rgb:in.raw out.png` / `-quality 95 -sampling-factor 1x1 out.jpg`
#     ours: io_compare png|jpeg in.raw 4096 out (Auto-detect PNG, JPEG quality 95 without subsampling)
# Each tool uses its own default PNG compression (ours: the fast level, vips
# and ImageMagick: level 6), so the PNG encode figures compare different work.
# io_compare also prints the codec's time alone; it is shown in brackets.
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
  printf '%-22s vips %7.1f ms   magick %7.1f ms   ours %7.1f ms [%7.1f]   vips/ours %5.2f   magick/ours %5.2f\n' \
    "$title" "$v" "$m" "$o" "$c" "$(awk -v a="$v" -v b="$o" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$m" -v b="$o" 'BEGIN { printf "%.2f", a / b }')"
}

echo "vips $(vips --version | sed 's/^vips-//'), $($magick -version | head -1 | cut -d' ' -f2-3), $(nproc) processors, median of $runs runs"
echo "files: PNG $(stat -c %s "$work/in.png") bytes, JPEG $(stat -c %s "$work/in.jpg") bytes; vips start-up alone: $(median_ms vips --version) ms"
row "PNG decode" "vips copy $work/in.png $work/out.v" "$magick $work/in.png RGBA:$work/out.raw" "$tool decode $work/in.png"
row "JPEG decode" "vips copy $work/in.jpg $work/out.v" "$magick $work/in.jpg RGBA:$work/out.raw" "$tool decode $work/in.jpg"
row "PNG encode" "vips pngsave $work/in.v $work/out.png" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw $work/out.png" "$tool png $work/in.raw $size $work/out.png"
row "JPEG encode (Q95 4:4:4)" "vips jpegsave $work/in.v $work/out.jpg --Q 95 --subsample-mode off" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw -quality 95 -sampling-factor 1x1 $work/out.jpg" \
  "$tool jpeg $work/in.raw $size $work/out.jpg"
