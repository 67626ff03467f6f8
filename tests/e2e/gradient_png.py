#!/usr/bin/env python3
"""Writes an opaque SIZE x SIZE RGB PNG to PATH: red across, green down, blue
160 throughout, so never a checkerboard colour nor the interface's blue. Quick
to write and slow enough to read at 6000 a side and up."""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main(path, size):
    w = h = size
    packer = zlib.compressobj(1)
    reds = bytes(x * 255 // (w - 1) for x in range(w))
    rows = []
    for y in range(h):
        row = bytearray(w * 3)
        row[0::3] = reds
        row[1::3] = bytes([y * 255 // (h - 1)]) * w
        row[2::3] = bytes([160]) * w
        rows.append(packer.compress(b"\0" + bytes(row)))
    rows.append(packer.flush())
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", b"".join(rows)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
