#!/usr/bin/env python3
"""Writes a flag sheet PNG (8-bit RGBA) with zlib: make_flag_sheet.py W H OUT [--truncate].

Pixel (x, y): R = (3x + y) & 255, G = (x + 5y) & 255, B = (x ^ y) & 255,
A = 0 when (7x + 11y) % 5 == 0 else (x + 2y) & 255; the cells (r, c) of a
26 x 26 grid with (26r + c) % 7 == 3 are wholly transparent. The test
computes the same pattern."""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    cw, ch = max(w // 26, 1), max(h // 26, 1)
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            r, c = y // ch, x // cw
            a = 0 if (7 * x + 11 * y) % 5 == 0 else (x + 2 * y) & 255
            if (26 * r + c) % 7 == 3:
                a = 0
            rows += bytes(((3 * x + y) & 255, (x + 5 * y) & 255, (x ^ y) & 255, a))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    if "--truncate" in sys.argv:
        png = png[: len(png) // 2]
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
