#!/usr/bin/env python3
"""Writes CHD v5 CD images for the CHD reader's tests (standard library only).

  mkchd.py --cue DISC.cue [--codecs cdlz,cdzl,cdfl,cdzs | none] [--hunk-frames N] -o OUT.chd
  mkchd.py --iso DISC.iso --type MODE1 ... -o OUT.chd      (one cooked track)

The cue sheet must name one BINARY file (the layout tools/mkdisc writes):
MODE1/2352, MODE2/2352 and AUDIO tracks with INDEX 00/01. A track's INDEX 00
area is stored in its frames (pregap type "V..."). Audio is stored
big-endian. Each track is padded to a multiple of four frames.

Per hunk the smallest of the given codecs wins; a hunk equal to an earlier
one becomes a self reference, a hunk no codec shrinks is stored as is.
Sectors whose sync and P/Q parity check out have both removed and their
frame flagged in the hunk's ECC bitmap (cdzl, cdlz, cdzs). zstd data is
written as raw (stored) zstd blocks and FLAC data as verbatim subframes:
valid streams of those formats that need no encoder.
"""
import argparse
import binascii
import hashlib
import lzma
import struct
import sys
import zlib

FRAME = 2448
SECTOR = 2352
SUB = 96
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"
CODEC_TAGS = {"cdzl": b"cdzl", "cdlz": b"cdlz", "cdfl": b"cdfl", "cdzs": b"cdzs"}


def crc16(data, init=0xFFFF):
    """CRC-16, polynomial 0x1021, MSB first (the map's and the hunks' CRC)."""
    return binascii.crc_hqx(bytes(data), init)


# ---- ECC (P/Q parity of Mode 1 / Mode 2 Form 1 sectors) ---------------------
ECC_F = [0] * 256
ECC_B = [0] * 256
for _i in range(256):
    _j = (_i << 1) ^ (0x11D if _i & 0x80 else 0)
    ECC_F[_i] = _j & 0xFF
    ECC_B[_i ^ (_j & 0xFF)] = _i


def ecc_block(src, major_count, minor_count, major_mult, minor_inc):
    size = major_count * minor_count
    out = bytearray(2 * major_count)
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = src[index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = ECC_F[a]
        a = ECC_B[ECC_F[a] ^ b]
        out[major] = a
        out[major + major_count] = a ^ b
    return out


def ecc_ok(sector):
    if sector[:12] != SYNC or sector[15] not in (1, 2):
        return False
    s = bytearray(sector)
    if s[15] == 2:
        s[12:16] = bytes(4)
    p = ecc_block(s[12:0x81C], 86, 24, 2, 86)
    if bytes(p) != bytes(sector[0x81C:0x8C8]):
        return False
    s[0x81C:0x8C8] = p
    q = ecc_block(s[12:0x8C8], 52, 43, 86, 88)
    return bytes(q) == bytes(sector[0x8C8:0x930])


# ---- codecs -----------------------------------------------------------------
def deflate_raw(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def lzma_raw(data):
    return lzma.compress(data, format=lzma.FORMAT_RAW,
                         filters=[{"id": lzma.FILTER_LZMA1, "lc": 3, "lp": 0, "pb": 2, "dict_size": 1 << 20}])


def zstd_stored(data):
    """A zstd frame of raw and RLE blocks (runs of one byte)."""
    blocks = []
    pos = 0
    lit = 0  # start of pending raw bytes
    n = len(data)
    while pos < n:
        run = 1
        while pos + run < n and data[pos + run] == data[pos] and run < 65536:
            run += 1
        if run >= 16:
            for i in range(lit, pos, 65536):
                blocks.append((0, data[i:min(pos, i + 65536)], min(pos, i + 65536) - i))
            blocks.append((1, data[pos:pos + 1], run))
            pos += run
            lit = pos
        else:
            pos += run
    for i in range(lit, n, 65536):
        blocks.append((0, data[i:min(n, i + 65536)], min(n, i + 65536) - i))
    if not blocks:
        blocks.append((0, b"", 0))
    out = bytearray(b"\x28\xb5\x2f\xfd\x00\x38")  # no content size, 128 KiB window
    for k, (kind, payload, size) in enumerate(blocks):
        last = 1 if k + 1 == len(blocks) else 0
        out += (last | (kind << 1) | (size << 3)).to_bytes(3, "little") + payload
    return bytes(out)


def crc8(data):
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = ((c << 1) ^ 0x07) & 0xFF if c & 0x80 else (c << 1) & 0xFF
    return c


def _crc16_8005(data):
    c = 0
    for b in data:
        c ^= b << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x8005) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    return c


def flac_block_size(nbytes):
    bs = nbytes // 4
    while bs > SECTOR:
        bs //= 2
    return bs


def flac_verbatim(sectors):
    """FLAC frames (no stream header) of big-endian 16-bit stereo samples."""
    samples = len(sectors) // 4
    bs = flac_block_size(len(sectors))
    out = bytearray()
    n = 0
    start = 0
    while start < samples:
        count = min(bs, samples - start)
        assert n < 0x80
        head = bytes([0xFF, 0xF8, 0x79, 0x18, n]) + struct.pack(">H", count - 1)
        head += bytes([crc8(head)])
        body = bytearray(head)
        chunk = sectors[start * 4:(start + count) * 4]
        for ch in (0, 1):
            body.append(0x02)  # verbatim subframe
            for i in range(count):
                body += chunk[i * 4 + ch * 2:i * 4 + ch * 2 + 2]
        body += struct.pack(">H", _crc16_8005(body))
        out += body
        start += count
        n += 1
    return bytes(out)


def compress_cd(codec, hunk, frames, hunkbytes, strip_ecc, stats):
    sectors = bytearray()
    sub = bytearray()
    bits = bytearray((frames + 7) // 8)
    for i in range(frames):
        f = hunk[i * FRAME:(i + 1) * FRAME]
        s = bytearray(f[:SECTOR])
        if codec != "cdfl" and strip_ecc and ecc_ok(s):
            bits[i // 8] |= 1 << (i % 8)
            s[0:12] = bytes(12)
            s[0x81C:0x930] = bytes(0x930 - 0x81C)
            stats["ecc"] += 1
        sectors += s
        sub += f[SECTOR:]
    sectors = bytes(sectors)
    if codec == "cdfl":
        return flac_verbatim(sectors) + deflate_raw(bytes(sub))
    if codec == "cdzl":
        base, subc = deflate_raw(sectors), deflate_raw(bytes(sub))
    elif codec == "cdlz":
        base, subc = lzma_raw(sectors), deflate_raw(bytes(sub))
    else:
        base, subc = zstd_stored(sectors), zstd_stored(bytes(sub))
    nbytes = 2 if hunkbytes < 65536 else 3
    return bytes(bits) + len(base).to_bytes(nbytes, "big") + base + subc


# ---- map ----------------------------------------------------------------------
class BitWriter:
    def __init__(self):
        self.bits = []

    def write(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def data(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


RLE_SMALL, RLE_LARGE = 7, 8
NONE, SELF, SELF0, SELF1 = 4, 5, 9, 10


def compressed_map(entries, hunkbytes, first_offset):
    """entries: list of (type, length, offset, crc) with type one of 0-3,
    NONE, SELF (offset = earlier hunk)."""
    # Symbols: SELF becomes SELF0/SELF1 where the previous reference allows.
    syms = []
    last_self = 0
    for t, length, off, crc in entries:
        if t == SELF:
            if off == last_self:
                syms.append(SELF0)
            elif off == last_self + 1:
                syms.append(SELF1)
            else:
                syms.append(SELF)
            last_self = off
        else:
            syms.append(t)
    length_bits = max([e[1] for e in entries if e[0] < 4] + [0]).bit_length()
    self_bits = max([e[2] for e in entries if e[0] == SELF] + [0]).bit_length()

    bw = BitWriter()
    # Code lengths: all sixteen symbols 4 bits, written as one repeat run.
    bw.write(1, 4)
    bw.write(4, 4)
    bw.write(16 - 3, 4)
    i = 0
    last = 0
    while i < len(syms):
        if syms[i] == last:
            run = 1
            while i + run < len(syms) and syms[i + run] == last and run < 274:
                run += 1
            if run >= 19:
                v = run - 19
                bw.write(RLE_LARGE, 4)
                bw.write(v >> 4, 4)
                bw.write(v & 15, 4)
                i += run
                continue
            if run >= 3:
                bw.write(RLE_SMALL, 4)
                bw.write(run - 3, 4)
                i += run
                continue
        bw.write(syms[i], 4)
        last = syms[i]
        i += 1
    raw = bytearray()
    cur = first_offset
    for (t, length, off, crc), s in zip(entries, syms):
        if t < 4:
            bw.write(length, length_bits)
            bw.write(crc, 16)
            raw += bytes([t]) + length.to_bytes(3, "big") + cur.to_bytes(6, "big") + crc.to_bytes(2, "big")
            cur += length
        elif t == NONE:
            bw.write(crc, 16)
            raw += bytes([t]) + hunkbytes.to_bytes(3, "big") + cur.to_bytes(6, "big") + crc.to_bytes(2, "big")
            cur += hunkbytes
        else:
            if s == SELF:
                bw.write(off, self_bits)
            raw += bytes([SELF]) + bytes(3) + off.to_bytes(6, "big") + bytes(2)
    data = bw.data()
    head = struct.pack(">I", len(data)) + first_offset.to_bytes(6, "big") + struct.pack(
        ">HBBBB", crc16(bytes(raw)), length_bits, self_bits, 0, 0)
    return head + data


# ---- disc input ----------------------------------------------------------------
def msf(text):
    m, s, f = (int(x) for x in text.split(":"))
    return (m * 60 + s) * 75 + f


def tracks_from_cue(path):
    import os
    lines = open(path, encoding="latin-1").read().splitlines()
    bin_path = None
    tracks = []
    for line in lines:
        w = line.split()
        if not w:
            continue
        if w[0] == "FILE":
            if bin_path is not None:
                sys.exit("mkchd: one FILE only")
            name = line.split('"')[1] if '"' in line else w[1]
            bin_path = os.path.join(os.path.dirname(path), name)
        elif w[0] == "TRACK":
            tracks.append({"type": w[2], "idx": {}})
        elif w[0] == "INDEX":
            tracks[-1]["idx"][int(w[1])] = msf(w[2])
    data = open(bin_path, "rb").read()
    total = len(data) // SECTOR
    out = []
    for n, t in enumerate(tracks):
        begin = t["idx"].get(0, t["idx"][1])
        end = total if n + 1 == len(tracks) else tracks[n + 1]["idx"].get(0, tracks[n + 1]["idx"][1])
        kind = {"MODE2/2352": "MODE2_RAW", "MODE1/2352": "MODE1_RAW", "AUDIO": "AUDIO"}[t["type"]]
        frames = []
        for lba in range(begin, end):
            s = data[lba * SECTOR:(lba + 1) * SECTOR]
            if kind == "AUDIO":
                s = bytes(x for pair in zip(s[1::2], s[0::2]) for x in pair)
            frames.append(s)
        pregap = t["idx"][1] - begin
        out.append((kind, frames, pregap))
    return out


def tracks_from_iso(path, kind):
    """One cooked track: 2,048-byte types keep the data at the start of the
    frame, 2,336-byte types put the Form 1 subheader in front of it."""
    data = open(path, "rb").read()
    head = bytes([0, 0, 0x08, 0]) * 2 if kind in ("MODE2", "MODE2_FORM_MIX") else b""
    frames = [(head + data[i:i + 2048]).ljust(SECTOR, b"\x00") for i in range(0, len(data) - 2047, 2048)]
    return [(kind, frames, 0)]


def write_chd(tracks, codecs, hunk_frames, strip_ecc, out_path, pregaps="stored", record="CHT2"):
    frames = []
    meta = []
    for n, (kind, tframes, pregap) in enumerate(tracks):
        pgtype = ("V" + kind) if pregap else "MODE1"
        if pregap and pregaps == "unstored":
            # The INDEX 00 area is not kept; readers supply silence for it.
            tframes = tframes[pregap:]
            pgtype = kind
        if record == "CHTR":
            text = "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d" % (n + 1, kind, len(tframes))
        else:
            text = "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:NONE POSTGAP:0" % (
                n + 1, kind, len(tframes), pregap, pgtype)
        meta.append(text.encode() + b"\x00")
        for s in tframes:
            frames.append(s + bytes(SUB))
        while len(frames) % 4:
            frames.append(bytes(FRAME))
    hunkbytes = hunk_frames * FRAME
    logical = len(frames) * FRAME
    blob = b"".join(frames)
    hunks = [blob[i:i + hunkbytes].ljust(hunkbytes, b"\x00") for i in range(0, logical, hunkbytes)]

    # Metadata chain right after the header.
    meta_offset = 124
    meta_bytes = bytearray()
    for i, m in enumerate(meta):
        here = meta_offset + len(meta_bytes)
        nxt = here + 16 + len(m) if i + 1 < len(meta) else 0
        meta_bytes += record.encode() + struct.pack(">IQ", (0x01 << 24) | len(m), nxt) + m
    body = bytearray(meta_bytes)
    stats = {"ecc": 0}

    if codecs == ["none"]:
        compressors = [0, 0, 0, 0]
        pos = 124 + len(body)
        pos = (pos + hunkbytes - 1) // hunkbytes * hunkbytes
        body += bytes(pos - 124 - len(body))
        map_entries = []
        for h in hunks:
            if h == bytes(hunkbytes):
                map_entries.append(0)
            else:
                map_entries.append(pos // hunkbytes)
                body += h
                pos += hunkbytes
        map_offset = 124 + len(body)
        body += b"".join(struct.pack(">I", e) for e in map_entries)
    else:
        compressors = [struct.unpack(">I", CODEC_TAGS[c])[0] for c in codecs] + [0] * (4 - len(codecs))
        first = 124 + len(body)
        seen = {}
        entries = []
        for index, h in enumerate(hunks):
            if h in seen:
                entries.append((SELF, 0, seen[h], 0))
                continue
            seen[h] = index
            best = None
            for ci, c in enumerate(codecs):
                d = compress_cd(c, h, hunk_frames, hunkbytes, strip_ecc, {"ecc": 0})
                if best is None or len(d) < len(best[1]):
                    best = (ci, d)
            crc = crc16(h)
            if len(best[1]) >= hunkbytes:
                entries.append((NONE, hunkbytes, 0, crc))
                body += h
            else:
                compress_cd(codecs[best[0]], h, hunk_frames, hunkbytes, strip_ecc, stats)
                entries.append((best[0], len(best[1]), 0, crc))
                body += best[1]
        map_offset = 124 + len(body)
        body += compressed_map(entries, hunkbytes, first)

    raw_sha = hashlib.sha1(b"".join(hunks)[:logical]).digest()
    items = sorted(record.encode() + hashlib.sha1(m).digest() for m in meta)
    sha = hashlib.sha1(raw_sha + b"".join(items)).digest()
    header = b"MComprHD" + struct.pack(">II", 124, 5) + struct.pack(">4I", *compressors)
    header += struct.pack(">QQQII", logical, map_offset, meta_offset, hunkbytes, FRAME)
    header += raw_sha + sha + bytes(20)
    assert len(header) == 124
    with open(out_path + ".tmp", "wb") as f:
        f.write(header + body)
    import os
    os.replace(out_path + ".tmp", out_path)
    return stats


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cue")
    ap.add_argument("--iso")
    ap.add_argument("--type", default="MODE1")
    ap.add_argument("--codecs", default="cdlz,cdzl,cdfl")
    ap.add_argument("--hunk-frames", type=int, default=8)
    ap.add_argument("--keep-ecc", action="store_true", help="never strip sync/ECC")
    ap.add_argument("--require-ecc", action="store_true", help="fail unless some sector had its ECC stripped")
    ap.add_argument("--pregaps", choices=["stored", "unstored"], default="stored")
    ap.add_argument("--record", choices=["CHT2", "CHTR"], default="CHT2")
    ap.add_argument("-o", required=True)
    a = ap.parse_args()
    tracks = tracks_from_cue(a.cue) if a.cue else tracks_from_iso(a.iso, a.type)
    stats = write_chd(tracks, a.codecs.split(","), a.hunk_frames, not a.keep_ecc, a.o, a.pregaps, a.record)
    if a.require_ecc and stats["ecc"] == 0:
        sys.exit("mkchd: no sector had a valid ECC to strip")


if __name__ == "__main__":
    main()
