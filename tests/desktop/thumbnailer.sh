#!/usr/bin/env bash
# brelva-thumbnailer ($1) on real OpenRaster files (folder $3, when it is
# there; else on one the probe makes) and on a .brv the probe ($2) makes of
# one: each gives its stored preview scaled to fit the size; a damaged file,
# one whose preview declares a huge picture, and a file of another type give a
# non-zero exit and no output.
# Exits 77 (skipped) without ImageMagick or ziptool.
set -euo pipefail

thumbnailer="$1" probe="$2" fixtures="$3"
command -v convert >/dev/null && command -v compare >/dev/null && command -v ziptool >/dev/null || exit 77
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

size_of() { identify -format '%w %h' "$1"; }
# zip_index ARCHIVE NAME: the entry's index.
zip_index() { ziptool "$1" name_locate "$2" 0 | grep -o '[0-9]*$'; }

# expect_preview FILE SIZE ENTRY: the thumbnail is ENTRY of FILE scaled to fit SIZE (never enlarged), and
# close to ImageMagick's own scaling of it.
expect_preview() {
  local file="$1" size="$2" entry="$3" out="$work/out.png"
  rm -f "$out"
  "$thumbnailer" -s "$size" "$file" "$out" || { echo "no thumbnail of $file"; exit 1; }
  unzip -p "$file" "$entry" >"$work/stored.png"
  convert "$work/stored.png" -resize "${size}x${size}>" "PNG32:$work/expected.png"
  [ "$(size_of "$out")" = "$(size_of "$work/expected.png")" ] ||
    { echo "$file at $size: $(size_of "$out"), expected $(size_of "$work/expected.png")"; exit 1; }
  # A preview within the size is the stored picture itself; a scaled one is close to ImageMagick's (the
  # filters differ a little).
  local error metric=RMSE limit=0.03
  [ "$(size_of "$out")" != "$(size_of "$work/stored.png")" ] || { metric=AE; limit=1; }
  error="$(compare -metric "$metric" "$out" "$work/expected.png" null: 2>&1 | sed -E 's/.*\((.*)\).*/\1/')" || true
  awk -v e="$error" -v limit="$limit" 'BEGIN { exit !(e < limit) }' ||
    { echo "$file at $size differs from its preview: $metric $error"; exit 1; }
}

if [ -d "$fixtures" ]; then
  for ora in "$fixtures"/*.ora; do
    expect_preview "$ora" 128 Thumbnails/thumbnail.png
  done
  # A preview smaller than the size is kept as it is.
  expect_preview "$fixtures/map_32x32.ora" 256 Thumbnails/thumbnail.png
  [ "$(size_of "$work/out.png")" = "32 32" ] || { echo "the 32x32 preview was resized"; exit 1; }
  source_ora="$fixtures/layered_image.ora"
else
  echo "no fixtures at $fixtures: an OpenRaster file made here stands in"
  convert -size 256x256 gradient:red-blue -swirl 90 "PNG32:$work/picture.png"
  "$probe" convert "$work/picture.png" "$work/made.ora"
  expect_preview "$work/made.ora" 128 Thumbnails/thumbnail.png
  source_ora="$work/made.ora"
fi

"$probe" convert "$source_ora" "$work/picture.brv"
expect_preview "$work/picture.brv" 64 thumbnail.png
[ "$(size_of "$work/out.png")" = "64 64" ] || { echo "the .brv thumbnail is not 64x64"; exit 1; }

# Without its thumbnail an OpenRaster file gives its merged image.
cp "$source_ora" "$work/merged.ora"
ziptool "$work/merged.ora" delete "$(zip_index "$work/merged.ora" Thumbnails/thumbnail.png)" >/dev/null
expect_preview "$work/merged.ora" 100 mergedimage.png

# refuse FILE: a non-zero exit and no output file.
refuse() {
  local out="$work/refused.png"
  rm -f "$out"
  if "$thumbnailer" -s 128 "$1" "$out" 2>"$work/error"; then echo "made a thumbnail of $1"; exit 1; fi
  [ ! -e "$out" ] || { echo "left an output file for $1"; exit 1; }
  [ -s "$work/error" ] || { echo "said nothing about $1"; exit 1; }
}
head -c "$(($(stat -c %s "$source_ora") / 2))" "$source_ora" >"$work/truncated.ora"
refuse "$work/truncated.ora"
head -c 3000 "$work/picture.brv" >"$work/truncated.brv"
refuse "$work/truncated.brv"
# A preview whose header declares 100000 × 100000 pixels is refused before it is decoded.
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x06\x00\x00\x00\x00\x00\x00\x00' \
  >"$work/huge.png"
cp "$work/picture.brv" "$work/huge.brv"
ziptool "$work/huge.brv" delete "$(zip_index "$work/huge.brv" thumbnail.png)" \
  add_file thumbnail.png "$work/huge.png" 0 "$(stat -c %s "$work/huge.png")" >/dev/null
refuse "$work/huge.brv"
refuse "$work/missing.ora"
convert -size 8x8 xc:red "$work/flat.png"
refuse "$work/flat.png"

# The reader is the content's, whatever the name says.
cp "$work/picture.brv" "$work/picture"
expect_preview "$work/picture" 64 thumbnail.png
cp "$work/picture.brv" "$work/named-wrongly.ora"
expect_preview "$work/named-wrongly.ora" 64 thumbnail.png
cp "$source_ora" "$work/layered"
expect_preview "$work/layered" 100 Thumbnails/thumbnail.png

# refuse_keeping IN OUT: exit 1 with a message, IN unchanged byte for byte and OUT as it was. A pipe
# would hold a blocking open up for good: the time limit turns that into a failure.
refuse_keeping() {
  local in="$1" out="$2" status=0 before after
  before="$(stat -c %F "$out" 2>/dev/null || true)"
  [ ! -f "$in" ] || cp "$in" "$work/kept"
  timeout 20 "$thumbnailer" -s 128 "$in" "$out" 2>"$work/error" || status=$?
  [ "$status" = 1 ] || { echo "$in → $out: exit $status, not 1"; exit 1; }
  [ -s "$work/error" ] || { echo "said nothing about $in → $out"; exit 1; }
  [ ! -f "$in" ] || cmp -s "$in" "$work/kept" || { echo "$in was changed"; exit 1; }
  after="$(stat -c %F "$out" 2>/dev/null || true)"
  [ "$before" = "$after" ] || { echo "$out was a $before and is a $after"; exit 1; }
}
# The output is the input: the same name, through a symbolic link either way, another hard link.
cp "$source_ora" "$work/same.ora"
for in in "$work/picture.brv" "$work/same.ora"; do
  refuse_keeping "$in" "$in"
  grep -q 'is the input file itself' "$work/error" || { cat "$work/error"; exit 1; }
  ln -sf "$in" "$work/link.png"
  refuse_keeping "$in" "$work/link.png"
  refuse_keeping "$work/link.png" "$in"
  ln -f "$in" "$work/hard.png"
  refuse_keeping "$in" "$work/hard.png"
  rm -f "$work/link.png" "$work/hard.png"
done
# The output is a pipe or a device (a node of its own where the system lets this user make one), which a
# rename would replace with a regular file.
mkfifo "$work/out.fifo"
refuse_keeping "$work/picture.brv" "$work/out.fifo"
grep -q 'out.fifo is not a regular file' "$work/error" || { cat "$work/error"; exit 1; }
if mknod "$work/null" c 1 3 2>/dev/null; then
  refuse_keeping "$work/picture.brv" "$work/null"
  ln -s "$work/null" "$work/null-link.png"
  refuse_keeping "$work/picture.brv" "$work/null-link.png"
else
  echo "no device node can be made here: the output device is left out"
fi
# The input is a pipe or a device under the name of a document.
mkfifo "$work/pipe.brv" "$work/pipe.ora"
ln -s /dev/zero "$work/zero.ora"
ln -s /dev/urandom "$work/random.brv"
for in in "$work/pipe.brv" "$work/pipe.ora" "$work/zero.ora" "$work/random.brv"; do
  rm -f "$work/out.png"
  refuse_keeping "$in" "$work/out.png"
  grep -q "$in is not a regular file" "$work/error" || { cat "$work/error"; exit 1; }
  [ ! -e "$work/out.png" ] || { echo "left an output file for $in"; exit 1; }
done

# A file of a few kilobytes whose 1,000 layers all name one 2048 × 2048 picture, keeping no preview of its
# own: refused without its layers being read, holding no more than 200 MiB at once.
convert -size 2048x2048 xc:none "PNG32:$work/layer.png"
{
  printf '<?xml version="1.0"?><image w="2048" h="2048"><stack>'
  for _ in $(seq 1000); do printf '<layer src="data/a.png"/>'; done
  printf '</stack></image>'
} >"$work/stack.xml"
ziptool -n "$work/thousand.ora" add mimetype image/openraster \
  add_file stack.xml "$work/stack.xml" 0 "$(stat -c %s "$work/stack.xml")" \
  add_file data/a.png "$work/layer.png" 0 "$(stat -c %s "$work/layer.png")" >/dev/null
rm -f "$work/refused.png"
measure=()
[ ! -x /usr/bin/time ] || measure=(/usr/bin/time -f %M -o "$work/peak")
if "${measure[@]}" "$thumbnailer" -s 128 "$work/thousand.ora" "$work/refused.png" 2>"$work/error"; then
  echo "made a thumbnail of the file of 1,000 layers"
  exit 1
fi
[ -s "$work/error" ] || { echo "said nothing about the file of 1,000 layers"; exit 1; }
if [ -s "$work/peak" ]; then
  [ "$(tail -1 "$work/peak")" -le $((200 * 1024)) ] ||
    { echo "the file of 1,000 layers held $(tail -1 "$work/peak") KiB"; exit 1; }
fi

# Sizes outside 1 to 4096 and missing arguments are refused too.
for args in "-s 0 $work/picture.brv $work/x.png" "-s 5000 $work/picture.brv $work/x.png" "-s 12" ""; do
  # shellcheck disable=SC2086
  if "$thumbnailer" $args 2>/dev/null; then echo "took: $args"; exit 1; fi
done
[ ! -e "$work/x.png" ] || { echo "left an output file for a wrong size"; exit 1; }
echo "thumbnails as expected"
