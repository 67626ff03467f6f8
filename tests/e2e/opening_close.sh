#!/usr/bin/env bash
# In an X server of its own (own_display.sh): launches the editor with an
# 8000 × 8000 PNG and, while its tab shows the file being read, presses the
# key $2 (ctrl+w or Escape). The tab closes, the reading stops before the
# end of the file, the picture never opens, and the memory the reading took
# goes back: the editor ends up near the size it has with nothing open.
# With $3 "scans" the file is a small progressive JPEG of as many empty scans
# as a JPEG may have, each of which the decoder goes through over the whole
# picture: seconds of decoding after its last byte is read, stopped as well.
set -euo pipefail
command -v python3 >/dev/null || exit 77
key="$2"

images="$(mktemp -d)"
if [ "${3:-}" = scans ]; then
  convert -size 8000x8000 gradient: -type Grayscale -interlace JPEG -quality 90 "$images/plain.jpg"
  # After the 6 scans of a grey progressive JPEG, 490 DC refinement scans of
  # component 1 that hold no data.
  python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
assert data.endswith(b"\xff\xd9")
scan = bytes([0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10])
open(sys.argv[2], "wb").write(data[:-2] + scan * 490 + b"\xff\xd9")
' "$images/plain.jpg" "$images/large.jpg"
  launch_image="$images/large.jpg"
else
  python3 "$(dirname "$0")/gradient_png.py" "$images/large.png" 8000
  launch_image="$images/large.png"
fi
launch_opening=1
# Stopped as the open job starts reading the file, which takes a second or more.
stop_at='[brelva::files] [info] reading '
source "$(dirname "$0")/editor.sh" "$1" info
trap 'kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT

# The editor's resident memory in MiB.
resident_mib() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$pid/status"; }

wait_stopped
# With nothing read yet: what the editor holds with nothing open, in this
# build (the sanitizer's shadow and its own allocator take more).
before="$(resident_mib)"
grep -q "opening tab on screen: $launch_name" "$work/log" || { echo "the tab was not on screen"; cat "$work/log"; exit 1; }
# Queued by the X server while the editor stands still: the first frame
# after it goes on takes the key, with the file's reading just begun.
xdotool key --window "$window" "$key"
continue_editor
wait_for "stopped reading .*$launch_name: its tab closed"
if grep -q "opened .*$launch_name" "$work/log"; then
  echo "the picture opened after $key closed its tab"; cat "$work/log"; exit 1
fi
# The window is back to the start screen: its title names no file.
timeout $((10 * wait_scale)) xdotool search --sync --name '^Brelva$' >/dev/null || { echo "the title still names a file"; exit 1; }
[ -z "${BRELVA_KEEP_SHOTS:-}" ] || import -window root "$BRELVA_KEEP_SHOTS/opening_closed.png"
# The whole picture alone takes 244 MiB: an editor that kept half of it has
# not let the reading's memory go.
limit=$((before + 122))
for _ in $(seq $((100 * wait_scale))); do
  [ "$(resident_mib)" -lt "$limit" ] && break
  sleep 0.1
done
[ "$(resident_mib)" -lt "$limit" ] ||
  { echo "the editor still holds $(resident_mib) MiB after the reading stopped, $before MiB before it"; exit 1; }
quit_editor
