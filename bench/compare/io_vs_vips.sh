#!/usr/bin/env bash
# Opening and saving PNG and JPEG: ours beside libvips and ImageMagick, each as
# one whole process per operation, on the same 4096 × 4096 photo-like picture,
# with every file in a tmpfs folder. The rounds, pinning and figures are those
# of harness.sh.
#
#   decode: ours  `io_compare decode in.png` decodes the whole picture into memory
#           vips  `vips avg in.png` streams the decoded rows through a sum and
#                 never holds the picture: less memory to fill than ours
#           magick `convert in.png null:` decodes into its pixel cache
#   encode: every side reads the picture uncompressed (ours and ImageMagick raw
#           RGB bytes, vips its .v format) and writes the file
# Our PNG writer uses deflate level 1 with the Sub filter on every row; the
# "same settings" row gives the others that too (vips `--compression 1
# --filter sub`, ImageMagick `-quality 11`), the "theirs at default" row does
# not (level 6; vips no filter, ImageMagick adaptive). JPEG is quality 95
# without chroma subsampling on every side. The decoded files are written by
# vips (by ImageMagick when vips is missing), so no side decodes its own output.
#
#   bench/compare/io_vs_vips.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/harness.sh"
harness_begin "$0" "$@"

tool=$(harness_program "${1:-$here/../../build}" io_compare)
vips=-
magick=-
peer_available vips vips libvips-tools && vips=vips
# A shell stand-in for convert may come first on PATH; the real one is in /usr/bin.
peer_available ImageMagick /usr/bin/convert imagemagick && magick=/usr/bin/convert
[[ $vips != - || $magick != - ]] || { echo "no peer to compare with"; exit 1; }

size=4096
harness_scratch io_vs_vips

"$tool" make $size "$work/in.raw"
if [[ $vips != - ]]; then
  vips rawload "$work/in.raw" "$work/in.v" $size $size 3
  vips copy "$work/in.v" "$work/in.png"
  vips jpegsave "$work/in.v" "$work/in.jpg" --Q 95 --subsample-mode off
else
  $magick -size ${size}x$size -depth 8 "rgb:$work/in.raw" "$work/in.png"
  $magick -size ${size}x$size -depth 8 "rgb:$work/in.raw" -quality 95 -sampling-factor 1x1 "$work/in.jpg"
fi

# Leaves the peer's command out when the peer is missing.
peer_cmd() { if [[ $1 == - ]]; then echo -; else echo "$2"; fi; }

echo "vips $([[ $vips == - ]] && echo - || vips --version | sed 's/^vips-//');" \
  "$([[ $magick == - ]] && echo - || $magick -version | head -1 | cut -d' ' -f2-3);" \
  "files: PNG $(stat -c %s "$work/in.png") bytes, JPEG $(stat -c %s "$work/in.jpg") bytes"
echo
[[ $vips == - ]] || harness_compare "For scale: vips start-up alone (vips --version)" "" vips "vips --version"
harness_compare "PNG decode" "vips streams the rows through a sum; ours and ImageMagick hold the whole picture" \
  ours "$tool decode $work/in.png" vips "$(peer_cmd $vips "vips avg $work/in.png")" \
  magick "$(peer_cmd $magick "$magick $work/in.png null:")"
harness_compare "JPEG decode" "vips streams the rows through a sum; ours and ImageMagick hold the whole picture" \
  ours "$tool decode $work/in.jpg" vips "$(peer_cmd $vips "vips avg $work/in.jpg")" \
  magick "$(peer_cmd $magick "$magick $work/in.jpg null:")"
harness_compare "PNG encode, same settings (level 1, Sub)" "vips reads a memory-mapped .v, ours and ImageMagick raw bytes" \
  ours "$tool png $work/in.raw $size $work/out.png" \
  vips "$(peer_cmd $vips "vips pngsave $work/in.v $work/out.png --compression 1 --filter sub")" \
  magick "$(peer_cmd $magick "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw -quality 11 $work/out.png")"
harness_compare "PNG encode, theirs at default" \
  "ours at level 1 with Sub; vips at level 6 without filter, ImageMagick at level 6 with adaptive filters" \
  ours "$tool png $work/in.raw $size $work/out.png" \
  vips "$(peer_cmd $vips "vips pngsave $work/in.v $work/out.png")" \
  magick "$(peer_cmd $magick "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw $work/out.png")"
harness_compare "JPEG encode (quality 95, 4:4:4)" "vips reads a memory-mapped .v, ours and ImageMagick raw bytes" \
  ours "$tool jpeg $work/in.raw $size $work/out.jpg" \
  vips "$(peer_cmd $vips "vips jpegsave $work/in.v $work/out.jpg --Q 95 --subsample-mode off")" \
  magick "$(peer_cmd $magick \
    "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw -quality 95 -sampling-factor 1x1 $work/out.jpg")"
