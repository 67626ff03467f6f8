#!/usr/bin/env bash
# Opens small files that declare far more than they hold, through the editor's
# own open path (`io_compare decode`), and prints for each the wall time, the
# peak resident memory and the outcome:
#
#   manifest    an 11 KB .brv whose manifest holds 10 MiB of `,0` in an unknown member
#   ora-layers  a .ora of 1,000,000 layers on a 1 × 1 canvas
#   pdn-tail    a 3 × 2 Paint.NET document whose gzip body goes on with 500 MiB of zeros
#   jpeg        a 144-byte JPEG declaring 11000 × 11000
#   brv-canvas  a .brv declaring 11000 × 11000 with the block of a 4 × 3 layer
#   qoi         a QOI of 11000 × 11000 (runs of one colour)
#
# and the files of hostile_files.py beside it (OpenRaster files of millions of
# layers, of white space and of nested stacks, pictures padded past what their
# layers use, manifests of many values and long texts, a PNG and a preview
# whose streams run on for 900 MiB, TIFFs of 1032 × 51718 laid out in strips).
# Each is opened on one core (CPU=N picks it, 0 by default) and its CPU time
# (user + system) is printed beside the wall time, which waits for that core
# while other work runs.
#
#   bench/compare/small_files_open.sh [BUILD_DIR]
# With OTHER=path/to/io_compare, a second io_compare (say an older build) opens
# the same files, for a before-and-after row.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tool=$build/bench/io_compare
[[ -x $tool ]] || { echo "$tool is missing; build it with: cmake --build $build --target io_compare" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/small_files.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A real 4 × 3 document to edit, and a real JPEG to cut.
"$tool" brv-make 4 1 "$work/small.brv" 2> /dev/null
convert -size 8x8 xc:gray -quality 90 "$work/small.jpg"

python3 - "$work" << 'EOF'
import gzip, io, json, struct, sys, zipfile, zlib
work = sys.argv[1]

def rezip(source, target, replace):
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(target, "w") as out:
        for info in src.infolist():
            data = replace.get(info.filename, src.read(info.filename))
            out.writestr(info.filename, data, zipfile.ZIP_DEFLATED if info.filename.endswith(".json") else zipfile.ZIP_STORED)

with zipfile.ZipFile(f"{work}/small.brv") as z:
    manifest = z.read("brelva.json").decode()
rezip(f"{work}/small.brv", f"{work}/manifest.brv",
      {"brelva.json": manifest.replace("{", '{"junk": [0' + ",0" * (5 << 20) + "],", 1)})
doc = json.loads(manifest)
doc["width"] = doc["height"] = 11000
rezip(f"{work}/small.brv", f"{work}/brv-canvas.brv", {"brelva.json": json.dumps(doc)})

with zipfile.ZipFile(f"{work}/ora-layers.ora", "w") as z:
    z.writestr("mimetype", "image/openraster", zipfile.ZIP_STORED)
    z.writestr("stack.xml", '<image w="1" h="1"><stack>' + '<layer src="a.png"/>' * 1_000_000 + "</stack></image>",
               zipfile.ZIP_DEFLATED)
    # A 1 × 1 PNG.
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z.writestr("a.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(b"\x00\x10\x20\x30\xff")) + chunk(b"IEND", b""), zipfile.ZIP_STORED)

# A 3 × 2 Paint.NET document: its records, then 500 MiB of zeros in the same gzip stream.
def s(text):
    b = text.encode(); return bytes([len(b)]) + b
records = bytearray(b"\x00" + struct.pack("<iiii", 1, -1, 1, 0))
records += b"\x0c" + struct.pack("<i", 90) + s("PaintDotNet.Core")
def cls(id, name, members):
    out = bytearray(b"\x05" + struct.pack("<i", id) + s(name) + struct.pack("<i", len(members)))
    for m, _ in members: out += s(m)
    out += bytes(t for _, (t, *_r) in members)
    for _, (t, *rest) in members:
        if t == 0: out += bytes([rest[0]])
    out += struct.pack("<i", 90)
    for _, (t, *rest) in members:
        out += rest[1] if t == 0 else rest[0]
    return out
ref = lambda i: b"\x09" + struct.pack("<i", i)
i32 = lambda v: (0, 8, struct.pack("<i", v))
obj = lambda v: (2, v)
records += cls(1, "PaintDotNet.Document", [("width", i32(3)), ("height", i32(2)), ("layers", obj(ref(2)))])
records += cls(2, "PaintDotNet.LayerList", [("_items", obj(ref(3))), ("_size", i32(1))])
records += b"\x10" + struct.pack("<ii", 3, 1) + ref(100)
records += cls(100, "PaintDotNet.BitmapLayer", [("surface", obj(ref(101)))])
records += cls(101, "PaintDotNet.Surface", [("stride", i32(12)), ("scan0", obj(ref(102)))])
records += cls(102, "PaintDotNet.MemoryBlock", [("pointerData", obj(ref(103)))])
records += b"\x0f" + struct.pack("<ii", 103, 24) + b"\x02" + bytes(range(40, 64))
records += b"\x0b"
body = io.BytesIO()
with gzip.GzipFile(fileobj=body, mode="wb", compresslevel=9) as g:
    g.write(bytes(records))
    zeros = bytes(1 << 20)
    for _ in range(500): g.write(zeros)
xml = b'<pdnImage width="3" height="2" layers="1" />'
open(f"{work}/pdn-tail.pdn", "wb").write(b"PDN3" + len(xml).to_bytes(3, "little") + xml + body.getvalue())

# The JPEG's frame header declares 11000 × 11000; its 8 × 8 data stays.
jpeg = bytearray(open(f"{work}/small.jpg", "rb").read())
sof = jpeg.find(b"\xff\xc0")
jpeg[sof + 5:sof + 9] = struct.pack(">HH", 11000, 11000)
open(f"{work}/jpeg.jpg", "wb").write(jpeg)

# QOI: one opaque colour, then runs of 62 to 11000 × 11000 pixels.
pixels = 11000 * 11000 - 1
runs = b"\xfd" * (pixels // 62) + (bytes([0xc0 | (pixels % 62 - 1)]) if pixels % 62 else b"")
open(f"{work}/qoi.qoi", "wb").write(b"qoif" + struct.pack(">II", 11000, 11000) + b"\x04\x00"
                                     + b"\xfe\x50\x60\x70" + runs + b"\x00" * 7 + b"\x01")
EOF

mkdir "$work/hostile"
python3 "$root/bench/compare/hostile_files.py" "$work/hostile" "$work/small.brv" > /dev/null

measure() {
  local label=$1 program=$2 file=$3
  local out
  out=$( { /usr/bin/time -f 'TIME %e %M %U %S' taskset -c "${CPU:-0}" "$program" decode "$file" 2>&1 >/dev/null; } 2>&1 || true)
  local wall peak cpu said
  wall=$(grep '^TIME' <<< "$out" | awk '{print $2}')
  peak=$(grep '^TIME' <<< "$out" | awk '{printf "%.0f", $3 / 1024}')
  cpu=$(grep '^TIME' <<< "$out" | awk '{printf "%.2f", $4 + $5}')
  said=$(grep -v '^TIME\|^decode\|Command exited' <<< "$out" | head -1 | cut -c1-110 || true)
  printf '  %-6s %7s s (CPU %5s s) %6s MiB  %s\n' "$label" "$wall" "$cpu" "$peak" "${said:-opened}"
}

for path in "$work"/{manifest.brv,ora-layers.ora,pdn-tail.pdn,jpeg.jpg,brv-canvas.brv,qoi.qoi} "$work"/hostile/*; do
  name=${path#"$work"/}
  printf '%s (%s bytes)\n' "${name%.*}" "$(stat -c %s "$work/$name")"
  if [[ -n ${OTHER:-} ]]; then measure other "$OTHER" "$work/$name"; fi
  measure this "$tool" "$work/$name"
done
