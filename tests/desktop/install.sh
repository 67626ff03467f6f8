#!/usr/bin/env bash
# The install of the build folder $1 into a temporary DESTDIR, with the probe
# $2 (which makes a .brv): the desktop entry and the metainfo pass their validators, the
# MIME entry parses and names .brv files (by name and by content), every icon
# size is there, the installed thumbnailer line makes a thumbnail, and the
# uninstall removes every file and folder the install put. An install into a
# prefix of its own (no DESTDIR) refreshes the desktop's caches there; its
# uninstall leaves nothing behind, and beside another program's files it
# keeps theirs and the folders that were there, and makes the caches again
# without the editor's.
# Exits 77 (skipped) without the validators, ImageMagick or ziptool.
set -euo pipefail

build="$1" probe="$2"
for tool in desktop-file-validate appstreamcli xmllint update-mime-database gio convert ziptool; do
  command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done
work="$(mktemp -d)"
# The build folder's manifest and record list a developer's own install, which `make uninstall` removes: they are
# put back.
kept="install_manifest.txt install_record.cmake"
for file in $kept; do [ ! -e "$build/$file" ] || cp -p "$build/$file" "$work/kept_$file"; done
restore() {
  for file in $kept; do
    if [ -e "$work/kept_$file" ]; then cp -p "$work/kept_$file" "$build/$file"; else rm -f "$build/$file"; fi
  done
  rm -rf "$work"
}
trap restore EXIT

stage="$work/stage"
manifest="$work/install_manifest.txt"
DESTDIR="$stage" cmake --install "$build" >"$work/install.log"
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
root="$stage$prefix"
cp "$build/install_manifest.txt" "$manifest"
cp "$build/install_record.cmake" "$work/install_record.cmake"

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

# The MIME database of the staged package alone, made beside the stage as a package's scripts would: a .brv by its name, and by its first bytes under another name.
mkdir -p "$work/data/mime"
cp -r "$root/share/mime/packages" "$work/data/mime/"
update-mime-database "$work/data/mime"
convert -size 40x30 gradient:red-blue "PNG32:$work/picture.png"
"$probe" convert "$work/picture.png" "$work/picture.brv"
cp "$work/picture.brv" "$work/picture.bin"
ziptool -n "$work/other.bin" add layers.txt "not a picture" >/dev/null
type_of() { XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/data:/usr/share" gio info -a standard::content-type "$1" |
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

uninstall="$(dirname "$0")/../../src/desktop/uninstall.cmake"
DESTDIR="$stage" cmake -DMANIFEST="$manifest" -DRECORD="$work/install_record.cmake" -P "$uninstall" >/dev/null
grep -q "/bin/brelva$" "$manifest" || { echo "the manifest does not list the program"; cat "$manifest"; exit 1; }
# The stage itself is DESTDIR's, named by the caller.
[ -z "$(find "$stage" -mindepth 1)" ] || { echo "left after uninstall:"; find "$stage" -mindepth 1; exit 1; }

# install_and_uninstall PREFIX: the install into PREFIX with its caches refreshed, then the uninstall.
install_and_uninstall() {
  cmake --install "$build" --prefix "$1" >"$work/install.log"
  cp "$build/install_manifest.txt" "$manifest"
  cp "$build/install_record.cmake" "$work/install_record.cmake"
  grep -q x-brelva "$1/share/mime/types" || { echo "the MIME database does not know the editor's type"; exit 1; }
  cmake -DMANIFEST="$manifest" -DRECORD="$work/install_record.cmake" -P "$uninstall" >/dev/null
}
install_and_uninstall "$work/alone/usr"
[ ! -e "$work/alone" ] || { echo "left after uninstall:"; find "$work/alone"; exit 1; }

# Beside another program: its files, its folders and the caches of them stay.
other="$work/other"
mkdir -p "$other/share/mime/packages" "$other/share/applications" "$other/share/icons/hicolor/16x16/apps" "$other/bin"
cat >"$other/share/mime/packages/other.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-other-test"><glob pattern="*.othertest"/></mime-type>
</mime-info>
XML
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other %%f\nMimeType=application/x-other-test;\n' \
  >"$other/share/applications/other.desktop"
convert -size 16x16 xc:red "$other/share/icons/hicolor/16x16/apps/other.png"
(cd "$other" && find . | sort) >"$work/before"
install_and_uninstall "$other"
(cd "$other" && find . | sort) >"$work/after"
for cache in mime/mime.cache applications/mimeinfo.cache; do
  ! grep -q brelva "$other/share/$cache" || { echo "$cache still names the editor"; exit 1; }
done
grep -q x-other-test "$other/share/mime/types" || { echo "the other program's type is gone"; exit 1; }
# What is there now is what was there and the caches of it.
extra="$(comm -13 "$work/before" "$work/after" | grep -vE '^\./share/(mime/[^/]+|mime/application/x-other-test\.xml|mime/application|applications/mimeinfo\.cache|icons/hicolor/icon-theme\.cache)$' || true)"
[ -z "$extra" ] || { echo "left beside the other program: $extra"; exit 1; }
[ -z "$(comm -23 "$work/before" "$work/after")" ] || { echo "removed: $(comm -23 "$work/before" "$work/after")"; exit 1; }
echo "install checked"
