#!/usr/bin/env bash
# Opening Deflate TIFFs: ours beside libvips and tiffcp, each as one whole
# process, on the same 4096 × 4096 photo-like picture written three ways, with
# every file in a tmpfs folder. The rounds, pinning and figures are those of
# harness.sh.
#
#   ours    `io_compare decode in.tif` decodes the whole picture into memory
#   vips    `vips avg in.tif` streams the decoded rows through a sum and never
#           holds the picture: less memory to fill than ours
#   tiffcp  `tiffcp -c none in.tif out.tif` decodes each piece through the
#           same libtiff and writes it uncompressed to tmpfs: more to write
#           than ours, but never a picture in memory
#
# The files: strips of 128 rows with the horizontal predictor (as vips and
# tiffcp write Deflate by default), tiles of 256 × 256 with the predictor, and
# the whole picture in one strip without it (whose decoded strip is as large
# as the picture: ours may hold the picture and no second copy of it).
#
#   bench/compare/tiff_open_vs_peers.sh [BUILD_DIR]
# With OTHER=path/to/io_compare, a second io_compare (say an older build) is
# timed in the same rounds, for a before-and-after row.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/harness.sh"
harness_begin "$0" "$@"

tool=$(harness_program "${1:-$here/../../build}" io_compare)
peer_available tiffcp tiffcp libtiff-tools || exit 1
vips=-
peer_available vips vips libvips-tools && vips=vips

size=4096
harness_scratch tiff_open

"$tool" make $size "$work/in.raw"
# tiffcp reads no raw bytes: the source is an uncompressed TIFF around them.
python3 - "$work/in.raw" "$work/src.tif" $size << 'EOF'
import struct, sys
raw, out, side = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(raw, "rb").read()
entries = [(256, 4, side), (257, 4, side), (258, 3, 8), (259, 3, 1), (262, 3, 2), (273, 4, 0),
           (277, 3, 3), (278, 4, side), (279, 4, len(data)), (284, 3, 1)]
ifd_at = 8
data_at = ifd_at + 2 + 12 * len(entries) + 4 + 6
head = bytearray(b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries)))
for tag, kind, value in entries:
    if tag == 258:
        head += struct.pack("<HHII", tag, kind, 3, data_at - 6)
        continue
    if tag == 273:
        value = data_at
    head += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
head += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8)
open(out, "wb").write(bytes(head) + data)
EOF
tiffcp -c zip:2 -r 128 "$work/src.tif" "$work/strips.tif"
tiffcp -c zip:2 -t -w 256 -l 256 "$work/src.tif" "$work/tiles.tif"
tiffcp -c zip -r $size "$work/src.tif" "$work/one_strip.tif"
rm -f "$work/src.tif" "$work/in.raw"

peer_cmd() { if [[ $1 == - ]]; then echo -; else echo "$2"; fi; }

echo "$(tiffcp 2>&1 | head -1 || true); vips $([[ $vips == - ]] && echo - || vips --version | sed 's/^vips-//')"
echo
for file in strips tiles one_strip; do
  other=()
  [[ -z ${OTHER:-} ]] || other=(other "$OTHER decode $work/$file.tif")
  harness_compare "Deflate TIFF, $file ($(stat -c %s "$work/$file.tif") bytes)" \
    "vips streams the rows through a sum; tiffcp writes the pixels to tmpfs; ours holds the whole picture" \
    ours "$tool decode $work/$file.tif" "${other[@]}" \
    vips "$(peer_cmd $vips "vips avg $work/$file.tif")" \
    tiffcp "tiffcp -c none $work/$file.tif $work/out.tif"
done
