#!/usr/bin/env python3
"""Writes hostile layered files and pictures at the sizes that cost the readers
most (the readers' tests make the same files small): each is under 1 MB, and
opening any of them must stay within 200 MiB and 2 s of one core, or be what
its declared picture honestly needs. small_files_open.sh opens and measures
them.

    bench/compare/hostile_files.py OUT_DIR BASE.brv

BASE.brv is any small native document (`io_compare brv-make 4 1 BASE.brv`).
"""

import struct
import sys
import zipfile
import zlib
from pathlib import Path

MIB = 1 << 20


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width: int, height: int, extra_zeros: int = 0) -> bytes:
    """An RGBA picture of grey rows whose stream runs on with `extra_zeros` zero bytes."""
    stream = zlib.compressobj(9)
    out = [stream.compress((b"\0" + b"\x80" * (4 * width)) * height)]
    block = bytes(MIB)
    for _ in range(extra_zeros // MIB):
        out.append(stream.compress(block))
    out.append(stream.compress(bytes(extra_zeros % MIB)))
    out.append(stream.flush())
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"".join(out)) + chunk(b"IEND", b"")


def write_zip(path: Path, entries):
    """Entries of (name, pieces, deflate): the pieces are joined as they are written."""
    with zipfile.ZipFile(path, "w", compresslevel=9) as archive:
        for name, pieces, deflate in entries:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
            with archive.open(info, "w", force_zip64=True) as entry:
                for piece in pieces:
                    entry.write(piece)
    size = path.stat().st_size
    print(f"{path.name}: {size:,} bytes")
    assert size < 1_000_000, path


def repeated(text: bytes, count: int):
    """`text` `count` times, in pieces of about a mebibyte."""
    per_piece = max(1, MIB // len(text))
    for start in range(0, count, per_piece):
        yield text * min(per_piece, count - start)


def ora(path: Path, head: bytes, body, tail: bytes, pictures):
    entries = [("mimetype", [b"image/openraster"], False), ("stack.xml", [head, *body, tail], True)]
    write_zip(path, entries + pictures)


def brv(path: Path, base: Path, manifest=None, thumbnail=None):
    """The base document with its manifest (a list of pieces) or its preview replaced."""
    entries = []
    with zipfile.ZipFile(base) as archive:
        for info in archive.infolist():
            data = archive.read(info)
            if info.filename == "brelva.json" and manifest is not None:
                entries.append((info.filename, manifest(data.decode()), True))
            elif info.filename == "thumbnail.png" and thumbnail is not None:
                entries.append((info.filename, [thumbnail], True))
            else:
                entries.append((info.filename, [data], info.compress_type != zipfile.ZIP_STORED))
    write_zip(path, entries)


def after_brace(text: str, pieces):
    """The manifest with `pieces` inserted just after its first brace."""
    at = text.index("{") + 1
    return [text[:at].encode(), *pieces, text[at:].encode()]


def tiff(width: int, height: int, compression: int, rows_per_strip: int, strips, data: bytes) -> bytes:
    """An RGB picture whose `strips` strips (a count the file may lie about) all
    point at the same `data`."""
    def ifd(offsets_at):
        entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, compression),
                   (262, 3, 1, 2), (273, 4, strips, offsets_at), (277, 3, 1, 3), (278, 4, 1, rows_per_strip),
                   (279, 4, strips, offsets_at + 4 * strips if strips > 1 else len(data)), (284, 3, 1, 1)]
        return struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + bytes(4)
    head = 8 + len(ifd(0))
    data_at = head + (8 * strips if strips > 1 else 0)
    out = b"II*\0" + struct.pack("<I", 8) + ifd(head if strips > 1 else data_at)
    if strips > 1:
        out += struct.pack(f"<{strips}I", *[data_at] * strips) + struct.pack(f"<{strips}I", *[len(data)] * strips)
    return out + data


def main():
    out, base = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    tiny = [("a.png", [png(1, 1)], False)]
    one_layer = b'<layer src="a.png"/>'

    # OpenRaster: millions of layers, white space and nesting in stack.xml.
    for millions in (5, 16, 20):
        ora(out / f"ora-{millions}m-layers.ora", b'<image w="1" h="1"><stack>',
            repeated(one_layer, millions * 1_000_000), b"</stack></image>", tiny)
    # Within the text's cap: the count stops the reading.
    ora(out / "ora-2m-short-layers.ora", b'<image w="1" h="1"><stack>',
        repeated(b'<layer src="a"/>', 2_000_000), b"</stack></image>", [("a", [png(1, 1)], False)])
    ora(out / "ora-500m-spaces.ora", b'<image w="16" h="16"><stack>', repeated(b" " * 1024, 500 * 1024),
        one_layer + b"</stack></image>", tiny)
    ora(out / "ora-10m-nested.ora", b'<image w="1" h="1">', repeated(b"<stack>", 10_000_000),
        one_layer + b"</stack>" * 10, tiny)
    # 16 layers of 1000 x 1000 sharing one picture followed by 500 MiB of zeros,
    # and 16 pictures of their own each followed by 45 MiB.
    picture = png(1000, 1000)
    ora(out / "ora-bomb-16x500-1000.ora", b'<image w="1000" h="1000"><stack>', repeated(one_layer, 16),
        b"</stack></image>", [("a.png", [picture, *repeated(bytes(MIB), 500)], True)])
    ora(out / "ora-bomb-16-pictures-45.ora", b'<image w="1000" h="1000"><stack>',
        [b"".join(b'<layer src="%d.png"/>' % i for i in range(16))], b"</stack></image>",
        [(f"{i}.png", [picture, *repeated(bytes(MIB), 45)], True) for i in range(16)])

    # The native manifest: values, a long string in an unknown member, and
    # long text, at 63 MiB (past the cap) and at 15 MiB (under it).
    for mib in (63, 15):
        zeros = mib * MIB // 2
        brv(out / f"brv-{mib}m-unknown-values.brv", base,
            manifest=lambda m: after_brace(m, [b'"junk": [0', *repeated(b",0", zeros), b"],"]))
        brv(out / f"brv-{mib}m-known-values.brv", base,
            manifest=lambda m: after_brace(m, [b'"dpi": [0', *repeated(b",0", zeros), b"],"]))
        brv(out / f"brv-{mib}m-unknown-string.brv", base,
            manifest=lambda m: after_brace(m, [b'"junk": "', *repeated(b"x" * 1024, mib * 1024), b'",']))
        brv(out / f"brv-{mib}m-long-numbers.brv", base,
            manifest=lambda m: after_brace(m, [b'"dpi": [0', *repeated(b"," + b"1" * 62, mib * MIB // 64), b"],"]))
    brv(out / "brv-15m-layer-name.brv", base,
        manifest=lambda m: [m[: m.index('"name": "') + 9].encode(), *repeated(b"x" * 1024, 15 * 1024),
                            m[m.index('"name": "') + 9:].encode()])

    # A 16 x 16 PNG whose stream inflates to 900 MiB of zeros past its rows,
    # alone and as a native document's preview.
    bomb = png(16, 16, 900 * MIB)
    (out / "png-16-900m.png").write_bytes(bomb)
    print(f"png-16-900m.png: {len(bomb):,} bytes")
    brv(out / "brv-preview-900m.brv", base, thumbnail=bomb)

    # TIFFs of 1032 x 51718: one strip offset where 51718 rows of one row
    # each need one apiece, and 51718 strips that all name the same bytes.
    w, h = 1032, 51718
    files = {
        "tiff-offset-count-lies.tif": tiff(w, h, 32773, 1, 1, bytes([0x81, 0]) * 25),
        "tiff-one-strip-deflate.tif": tiff(w, h, 8, h, 1, zlib.compress(bytes(1000))),
        "tiff-strips-packbits.tif": tiff(w, h, 32773, 1, h, bytes([0x81, 0]) * 25),
        "tiff-strips-deflate.tif": tiff(w, h, 8, 1, h, zlib.compress(bytes(3 * w))),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)
        print(f"{name}: {len(data):,} bytes")


if __name__ == "__main__":
    main()
