#!/usr/bin/env bash
# Resizing a surface: ours beside libvips, each as one whole process per
# operation (start-up, reading the picture, the resize, writing the result),
# on the same 4096 × 4096 four-channel picture in a tmpfs folder. The rounds,
# pinning and figures are those of harness.sh.
#
#   ours: build/bench/resample_compare reads raw pixels, resizes, writes raw pixels
#   vips: reads an uncompressed TIFF (its fastest input here; a memory-mapped .v
#         input makes `vips shrink` about twice as slow) and writes its .v format
#
# What differs in the work:
# - ours weights every colour by its alpha (a transparent pixel adds no colour
#   to its neighbours); vips shrink and resize treat alpha as a fourth plain
#   band, which is less arithmetic and, on the noisy alpha of the first
#   picture, a different result. The second picture is opaque, where both give
#   the same average and ours still does its alpha arithmetic.
# - bicubic: ours is the uniform cubic B-spline with the corner pixels
#   aligned, vips's cubic kernel is Catmull-Rom with the pixel centres aligned;
#   enlarging, both read 4 × 4 source pixels. Reducing by 4, vips antialiases
#   (a box shrink, then its cubic kernel widened by the remaining factor) and
#   ours reads 4 × 4 source pixels: that row is different work and marked so.
#
#   bench/compare/resample_vs_vips.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/harness.sh"
harness_begin "$0" "$@"

build=${1:-$here/../../build}
tool=$build/bench/resample_compare
if [[ ! -x $tool ]]; then
  echo "$tool is missing; build it with: cmake --build $build --target resample_compare" >&2
  exit 1
fi
peer_available vips vips libvips-tools || exit 0

size=4096
scratch_parent=/dev/shm
[[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_parent/resample_vs_vips.XXXXXX")
trap 'rm -rf "$work" "$HARNESS_DIR"' EXIT

head -c $((size * size * 4)) /dev/urandom >"$work/noisy.raw"
vips rawload "$work/noisy.raw" "$work/noisy.v" $size $size 4
vips copy "$work/noisy.v" "$work/noisy.tif"
# The same colours with every alpha 255.
vips extract_band "$work/noisy.v" "$work/rgb.v" 0 --n 3
vips bandjoin_const "$work/rgb.v" "$work/opaque.v" 255
vips rawsave "$work/opaque.v" "$work/opaque.raw"
vips copy "$work/opaque.v" "$work/opaque.tif"

echo "vips $(vips --version | sed 's/^vips-//')"
echo
harness_compare "For scale: vips start-up alone, and its copy of the picture to .v" "" \
  "vips" "vips --version" "vips copy" "vips copy $work/noisy.tif $work/out.v"
for picture in noisy opaque; do
  if [[ $picture == noisy ]]; then
    alpha="ours weights colour by the noisy alpha; vips averages alpha as a plain band (another result)"
  else
    alpha="opaque picture: weighting by alpha changes nothing, but ours still does its arithmetic"
  fi
  harness_compare "$picture: area average 4096² → 1024² (vips shrink 4)" "$alpha" \
    ours "$tool $work/$picture.raw $size $size $work/out.raw 1024 1024 best" \
    vips "vips shrink $work/$picture.tif $work/out.v 4 4"
  harness_compare "$picture: bicubic 4096² → 8192² (vips resize 2, cubic)" \
    "$alpha; ours a cubic B-spline, vips Catmull-Rom, both 4 × 4 taps" \
    ours "$tool $work/$picture.raw $size $size $work/out.raw 8192 8192 bicubic" \
    vips "vips resize $work/$picture.tif $work/out.v 2 --kernel cubic"
  harness_compare "$picture: bicubic 4096² → 1024² (vips resize 0.25, cubic)" \
    "DIFFERENT WORK: vips antialiases the reduction (more source pixels a result), ours reads 4 × 4; $alpha" \
    ours "$tool $work/$picture.raw $size $size $work/out.raw 1024 1024 bicubic" \
    vips "vips resize $work/$picture.tif $work/out.v 0.25 --kernel cubic"
done
