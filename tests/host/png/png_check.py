#!/usr/bin/env python3
"""Checks a PNG written by the program's writer with Python's own zlib and
binascii: every chunk CRC, the zlib header, the stored-block layout, the
Adler-32 and the decompressed rows. Prints one line describing the layout
("ihdr=W,H,8,2,0,0,0 idat=N blocks=L1,L2,... final=1") and exits 0, or
prints the fault and exits 1."""
import binascii
import struct
import sys
import zlib


def fail(msg):
    print("FAULT " + msg)
    sys.exit(1)


data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    fail("signature")
pos = 8
chunks = []
while pos < len(data):
    (length,) = struct.unpack(">I", data[pos:pos + 4])
    ctype = data[pos + 4:pos + 8]
    body = data[pos + 8:pos + 8 + length]
    (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
    if binascii.crc32(ctype + body) & 0xFFFFFFFF != crc:
        fail("crc of " + ctype.decode())
    chunks.append((ctype, body))
    pos += 12 + length
if [c[0] for c in chunks] != [b"IHDR", b"IDAT", b"IEND"]:
    fail("chunk order %r" % [c[0] for c in chunks])
ihdr = struct.unpack(">IIBBBBB", chunks[0][1])
width, height = ihdr[0], ihdr[1]
z = chunks[1][1]
if z[:2] != b"\x78\x01" or (z[0] * 256 + z[1]) % 31 != 0:
    fail("zlib header")
# Walk the stored blocks by hand.
p = 2
lens = []
payload = b""
while True:
    head = z[p]
    if head not in (0, 1):
        fail("block header %d" % head)
    ln, nln = struct.unpack("<HH", z[p + 1:p + 5])
    if ln ^ 0xFFFF != nln:
        fail("nlen")
    payload += z[p + 5:p + 5 + ln]
    lens.append(ln)
    p += 5 + ln
    if head == 1:
        break
(adler,) = struct.unpack(">I", z[p:p + 4])
if p + 4 != len(z):
    fail("trailing bytes in the zlib stream")
if zlib.adler32(payload) & 0xFFFFFFFF != adler:
    fail("adler")
if zlib.decompress(z) != payload:
    fail("zlib disagrees")
row = width * 3 + 1
if len(payload) != row * height or any(payload[y * row] != 0 for y in range(height)):
    fail("rows")
print("ihdr=%s idat=%d blocks=%s final=1" % (",".join(map(str, ihdr)), len(z), ",".join(map(str, lens))))
