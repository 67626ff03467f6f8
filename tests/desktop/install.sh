#!/usr/bin/env bash
# The install of the build folder $1 into a temporary DESTDIR, with the probe
# $2 (which makes a .brv): the desktop entry and the metainfo pass their validators, the
# MIME entry parses and names .brv files (by name and by content), every icon
# size is there, the installed thumbnailer line makes a thumbnail, and the
# uninstall removes every file the install put.
# Exits 77 (skipped) without the validators, ImageMagick or ziptool.
set -euo pipefail

build="$1" probe="$2"
for tool in desktop-file-validate appstreamcli xmllint update-mime-database gio convert ziptool; do
  command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done
work="$(mktemp -d)"
# The build folder's manifest lists a developer's own install, which `make uninstall` removes: it is put back.
[ ! -e "$build/install_manifest.txt" ] || cp -p "$build/install_manifest.txt" "$work/kept_manifest.txt"
restore() {
  if [ -e "$work/kept_manifest.txt" ]; then cp -p "$work/kept_manifest.txt" "$build/install_manifest.txt"
  else rm -f "$build/install_manifest.txt"; fi
  rm -rf "$work"
}
trap restore EXIT

stage="$work/stage"
manifest="$work/install_manifest.txt"
DESTDIR="$stage" cmake --install "$build" >"$work/install.log"
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
root="$stage$prefix"
cp "$build/install_manifest.txt" "$manifest"

desktop="$root/share/applications/brelva.builtin.desktop"
desktop-file-validate "$desktop"
grep -qx "Exec=$prefix/bin/brelva %U" "$desktop" || { echo "Exec line: $(grep ^Exec= "$desktop")"; exit 1; }
appstreamcli validate --no-net --pedantic "$root/share/metainfo/local.brelva.builtin.metainfo.xml"
xmllint --noout "$root/share/mime/packages/brelva.builtin.xml"
[ -x "$root/bin/brelva" ] && [ -x "$root/bin/brelva-thumbnailer" ] || { echo "the programs are missing"; exit 1; }
for size in 16 22 24 32 48 64 128 256 512; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/brelva.builtin.png"
  [ "$(identify -format '%w %h' "$icon")" = "$size $size" ] || { echo "no ${size}px icon"; exit 1; }
done

# The MIME database of the staged folder alone: a .brv by its name, and by its first bytes under another name.
update-mime-database "$root/share/mime"
convert -size 40x30 gradient:red-blue "PNG32:$work/picture.png"
"$probe" convert "$work/picture.png" "$work/picture.brv"
cp "$work/picture.brv" "$work/picture.bin"
ziptool -n "$work/other.bin" add layers.txt "not a picture" >/dev/null
type_of() { XDG_DATA_HOME="$root/share" XDG_DATA_DIRS="$root/share:/usr/share" gio info -a standard::content-type "$1" |
              sed -n 's/^ *standard::content-type: //p'; }
for file in picture.brv picture.bin; do
  [ "$(type_of "$work/$file")" = application/x-brelva ] || { echo "$file is $(type_of "$work/$file")"; exit 1; }
done
[ "$(type_of "$work/other.bin")" != application/x-brelva ] || { echo "any ZIP archive is taken for a .brv"; exit 1; }

# The installed thumbnailer line, with its program where the stage put it.
exec_line="$(sed -n 's/^Exec=//p' "$root/share/thumbnailers/brelva.builtin.thumbnailer")"
exec_line="${exec_line//%s/128}"
exec_line="${exec_line//%i/$work/picture.brv}"
exec_line="${exec_line//%o/$work/thumbnail.png}"
# shellcheck disable=SC2086
$stage$exec_line
[ "$(identify -format '%w %h' "$work/thumbnail.png")" = "40 30" ] || { echo "no thumbnail from the installed line"; exit 1; }

DESTDIR="$stage" cmake -DMANIFEST="$manifest" -P "$(dirname "$0")/../../src/desktop/uninstall.cmake" >/dev/null
grep -q "/bin/brelva$" "$manifest" || { echo "the manifest does not list the program"; cat "$manifest"; exit 1; }
while read -r file; do
  [ ! -e "$stage$file" ] || { echo "left after uninstall: $stage$file"; exit 1; }
done <"$manifest"
echo "install checked"
