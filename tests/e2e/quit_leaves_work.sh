#!/usr/bin/env bash
# Inside the test's own X server: Ctrl+Q ends the process within two
# seconds, with status 0, whatever background work still runs ($2):
#   plugin  a stored plugin being validated, whose shader the CPU device
#           compiles for tens of seconds;
#   card    the start screen's card of a recent JPEG of 5 KB that claims
#           8000 × 8000 pixels in 490 progressive scans (a JPEG may have 500),
#           each decoded over the whole picture;
#   open    the same file being opened;
#   applying  a plugin effect of minutes being applied, its "Applying…"
#           sheet up: Quit goes past the sheet and cancels the effect.
# The editor is started once to make its stored records, and again with them.
set -euo pipefail

mode="$2"
source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
quit_editor
wait "$pid"

# A progressive JPEG: grey, one DC table, then the same empty DC scan again
# and again; each scan still walks every block of the picture.
lying_jpeg() {
  python3 - "$1" <<'PYTHON'
import struct, sys
out = bytearray(b'\xff\xd8')
out += b'\xff\xdb' + struct.pack('>H', 67) + b'\x00' + bytes([1] * 64)
out += b'\xff\xc2' + struct.pack('>HBHHB', 11, 8, 8000, 8000, 1) + b'\x01\x11\x00'
out += b'\xff\xc4' + struct.pack('>H', 20) + b'\x00' + bytes([1] + [0] * 15) + b'\x00'
out += (b'\xff\xda' + struct.pack('>HB', 8, 1) + b'\x01\x00' + b'\x00\x00\x00') * 490
out += b'\xff\xd9'
open(sys.argv[1], 'wb').write(out)
PYTHON
}

# Stores one enabled plugin without parameters, test.brelva.$1 named $2 in
# Adjustments: each pixel's red goes through the statements of the standard
# input as v.
stored_plugin() {
  printf 'api_version = 1\nid = "test.brelva.%s"\nname = "%s"\nauthor = "Brelva tests"\nversion = "1.0.0"\n' "$1" "$2" \
    >"$work/effect.toml"
  printf 'category = "Adjustments"\nsample_radius = 0\n' >>"$work/effect.toml"
  {
    printf '@compute @workgroup_size(16, 16, 1)\nfn main(@builtin(global_invocation_id) id: vec3<u32>) {\n'
    printf 'let p=kyr_pixel(id);\nif(!kyr_in_tile(p)){return;}\nlet c=kyr_load_u8(p);\nvar v=c.r;\n'
    cat
    printf 'kyr_store_u8(p,vec4<u32>(v&255u,c.g,c.b,c.a));\n}\n'
  } >"$work/effect.wgsl"
  python3 - "$work/effect.toml" "$work/effect.wgsl" >"$work/config/brelva/brelva.plugins" <<'PYTHON'
import json, sys
manifest, shader = (open(path).read() for path in sys.argv[1:3])
print('[(manifest:%s,shader:%s,enabled:true)]' % (json.dumps(manifest), json.dumps(shader)))
PYTHON
}

launch=()
waited=""
case "$mode" in
  plugin)
    # A switch of 10,000 cases: the CPU device compiles it for tens of seconds
    # with its shader cache empty, and a compile cannot be stopped.
    stored_plugin long-switch "Long Switch" <<WGSL
switch(v%10000u){
$(for i in $(seq 0 9999); do echo "case ${i}u:{v^=$((i * 7919 % 65521))u;}"; done)
default:{}
}
WGSL
    # Its validation starts with the first frame and compiles once the device is open.
    waited='plugin GPU: '
    ;;
  applying)
    # Every pixel makes 60,000 passes of 200 steps: minutes on the CPU device.
    # It is offered in the menus while its validation runs.
    stored_plugin long-loop "Long Loop" <<WGSL
for(var i=0u;i<60000u;i=i+1u){
$(for _ in $(seq 200); do echo 'v=(v^(v>>13u))*1664525u+1013904223u;'; done)
}
WGSL
    convert -size 64x48 gradient:red-blue "PNG32:$work/launch.png"
    launch=("$work/launch.png")
    waited="opened $work/launch.png"
    ;;
  card)
    lying_jpeg "$work/lying.jpg"
    printf '(recent:["%s"])' "$work/lying.jpg" >"$work/config/brelva/brelva.settings"
    waited="recent file picture being made: $work/lying.jpg"
    ;;
  open)
    lying_jpeg "$work/lying.jpg"
    launch=("$work/lying.jpg")
    waited="reading $work/lying.jpg"
    ;;
  *) echo "no such mode: $mode"; exit 2 ;;
esac

mkdir -p "$work/mesa-cache"
: >"$work/log"
XDG_CONFIG_HOME="$work/config" MESA_SHADER_CACHE_DIR="$work/mesa-cache" SPDLOG_LEVEL="debug,$reports" \
  setsid "$brelva" "${launch[@]}" 2>"$work/log" &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared"; cat "$work/log"; exit 1; }
wait_for 'first frame drawn'
for _ in $(seq $((300 * wait_scale))); do
  grep -q -F -- "$waited" "$work/log" && break
  sleep 0.1
done
grep -q -F -- "$waited" "$work/log" || { echo "never logged: $waited"; cat "$work/log"; exit 1; }
case "$mode" in
  plugin) ! grep -q 'test.brelva.long-switch: validated' "$work/log" ||
            { echo "the plugin was validated before the quit"; cat "$work/log"; exit 1; } ;;
  card) ! grep -q 'recent file picture \(made\|failed\)' "$work/log" ||
          { echo "the card was made before the quit"; cat "$work/log"; exit 1; } ;;
  open) ! grep -q -F "opened $work/lying.jpg" "$work/log" ||
          { echo "the file opened before the quit"; cat "$work/log"; exit 1; } ;;
  applying)
    # Adjustments ▸ Long Loop, the item after the built-in ones, once the menus offer it.
    wait_for 'stored plugins installed'
    open_menu 278 12 Adjustments
    click 270 251
    wait_for 'execute Effect(Plugin'
    wait_for 'sheet shown: Applying' ;;
esac

xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+q 2>/dev/null || true
wait_for 'execute File(Quit)'
# Counted from the logged Quit, on the log's clock, to the moment the process is seen gone.
quit_line="$(grep -m 1 'execute File(Quit)' "$work/log")"
quit_at=$(date -d "${quit_line:1:23}" +%s%N)
for _ in $(seq $((40 * wait_scale))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
took=$((($(date +%s%N) - quit_at) / 1000000))
kill -0 "$pid" 2>/dev/null && { echo "the editor still ran $took ms after Quit"; cat "$work/log"; exit 1; }
[ "$took" -le $((2000 * wait_scale)) ] || { echo "the editor ended $took ms after Quit"; cat "$work/log"; exit 1; }
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "the editor ended with status $status"; cat "$work/log"; exit 1; }
echo "the editor ended $took ms after Quit ($mode)"
