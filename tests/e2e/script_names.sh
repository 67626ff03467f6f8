#!/usr/bin/env bash
# In an X server of its own (own_display.sh): layers named in Cyrillic and in
# Hebrew, from an OpenRaster file another program wrote, are drawn with their
# own glyphs in the Layers panel and the tab: the editor adds each character
# to its font atlas from the font that has it (the interface's text font for
# Cyrillic, an installed font for Hebrew), and no character of them is left
# to the fallback glyph.
set -euo pipefail

command -v python3 >/dev/null && command -v convert >/dev/null || exit 77
made="$(mktemp -d)"
convert -size 64x48 xc:'#3060c0' "PNG32:$made/sky.png"
convert -size 64x48 xc:'#208040' "PNG32:$made/field.png"
python3 - "$made" <<'PY'
import sys, zipfile
made = sys.argv[1]
stack = '''<?xml version="1.0" encoding="UTF-8"?>
<image version="0.0.3" w="64" h="48">
 <stack>
  <layer name="Небо" src="data/sky.png" x="0" y="0"/>
  <layer name="שדה" src="data/field.png" x="0" y="0"/>
 </stack>
</image>
'''
with zipfile.ZipFile(f"{made}/Поле.ora", "w") as ora:
    ora.writestr(zipfile.ZipInfo("mimetype"), "image/openraster")
    ora.writestr("stack.xml", stack, zipfile.ZIP_DEFLATED)
    ora.write(f"{made}/sky.png", "data/sky.png")
    ora.write(f"{made}/field.png", "data/field.png")
PY

launch_image="$made/Поле.ora"
source "$(dirname "$0")/editor.sh" "$1" debug
rm -rf "$made"

# The tab ("launch.ora") is Latin: the names are the layers'. Both rows show
# in the first frames; their characters come in one addition or a few.
for character in Н е б о ש ד ה; do
  wait_for "glyphs added to the font atlas in .* ms: .*$character"
done
if grep -E 'no interface or installed font has U\+(04|05)' "$work/log"; then
  echo "a Cyrillic or Hebrew character was left to the fallback glyph"
  exit 1
fi
quit_editor
echo "drew the Cyrillic and Hebrew layer names with their own glyphs"
