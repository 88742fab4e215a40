#!/usr/bin/env python3
"""Builds the disc of the XA / CD audio playback tests.

tools/mkdisc writes the file system (with a placeholder XA.STR) and two
CD-DA tracks; the placeholder's sectors are then rewritten in place as
Mode 2 Form 2 real-time audio sectors made by the small XA-ADPCM encoder
below (4-bit samples, filters 0-3, closed loop, so the reconstruction is
exactly what a correct decoder yields).

XA.STR holds 33 sectors: sectors 0..31 interleave four channels of file 1,
one format each (channel = sector mod 4):
  0 stereo 37,800 Hz   1 mono 37,800 Hz   2 stereo 18,900 Hz   3 mono 18,900 Hz
each a sine (per side) continuing across that channel's 8 sectors; the last
sector of channel 0 carries the end-of-file bit. Sector 32 is channel 5 with
an 8-bit coding the decoder does not take.

Outputs in OUT:
  xa.bin / xa.cue        the disc (track 1 data, tracks 2 and 3 audio)
  track2.pcm track3.pcm  the CD-DA tracks' PCM (16-bit stereo little-endian)
  xa_expect_N.pcm        for channel N = 0..3, the 44,100 Hz stereo frames the
                         drive must push for that channel's sectors (decoded,
                         resampled sector by sector by linear interpolation)
  xa_layout.txt          "xa_lba L" and "xa_sectors 33"
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys

K0 = (0, 60, 115, 98)
K1 = (0, 0, -52, -55)

# channel -> (stereo, rate, frequencies (left, right) in Hz)
FORMATS = {
    0: (True, 37800, (1000.0, 1500.0)),
    1: (False, 37800, (700.0, 700.0)),
    2: (True, 18900, (500.0, 800.0)),
    3: (False, 18900, (300.0, 300.0)),
}
ROUNDS = 8          # sectors per channel
AMPLITUDE = 8000
UNSUPPORTED_CHANNEL = 5
TRACK2_SECTORS = 40
TRACK3_SECTORS = 8


def clamp16(v):
    return -32768 if v < -32768 else (32767 if v > 32767 else v)


def encode_unit(x, hist):
    """Encodes 28 samples with the best (filter, range); returns
    (param byte, nibbles, reconstruction) and updates hist [old, older]."""
    best = None
    for f in range(4):
        # Open-loop residual bound picks a starting shift; try it and the next.
        old, older = hist
        peak = 0
        for s in x:
            pred = (old * K0[f] + older * K1[f] + 32) >> 6
            peak = max(peak, abs(s - pred))
            older, old = old, s
        shift = 0
        while shift < 12 and (peak >> shift) > 7:
            shift += 1
        for sh in (shift, min(12, shift + 1)):
            old, older = hist
            err = 0
            nibs = []
            rec = []
            for s in x:
                pred = (old * K0[f] + older * K1[f] + 32) >> 6
                n = int(round((s - pred) / float(1 << sh)))
                n = -8 if n < -8 else (7 if n > 7 else n)
                v = clamp16((n << sh) + pred)
                err += (v - s) * (v - s)
                nibs.append(n & 15)
                rec.append(v)
                older, old = old, v
            if best is None or err < best[0]:
                best = (err, (f << 4) | (12 - sh), nibs, rec, [old, older])
    _, param, nibs, rec, h = best
    hist[0], hist[1] = h
    return param, nibs, rec


def encode_sector(stereo, left, right, hist_l, hist_r):
    """18 sound groups (2304 bytes) and the decoded frames [(l, r)]."""
    out = bytearray()
    frames = []
    per_unit = 28
    pos = 0
    for _ in range(18):
        group = bytearray(128)
        params = [0] * 8
        if stereo:
            for j in range(4):
                seg = slice(pos, pos + per_unit)
                pl, nl, rl = encode_unit(left[seg], hist_l)
                pr, nr, rr = encode_unit(right[seg], hist_r)
                params[2 * j], params[2 * j + 1] = pl, pr
                for k in range(28):
                    group[16 + j + 4 * k] = nl[k] | (nr[k] << 4)
                frames.extend(zip(rl, rr))
                pos += per_unit
        else:
            for u in range(8):
                seg = slice(pos, pos + per_unit)
                p, n, r = encode_unit(left[seg], hist_l)
                params[u] = p
                j = u >> 1
                for k in range(28):
                    group[16 + j + 4 * k] |= n[k] << (4 * (u & 1))
                frames.extend((v, v) for v in r)
                pos += per_unit
        group[0:4] = bytes(params[0:4])
        group[4:12] = bytes(params)
        group[12:16] = bytes(params[4:8])
        out += group
    return bytes(out), frames


def resample(frames, rate):
    """Linear interpolation to 44,100 Hz as the drive does it, one sector."""
    out = []
    phase = 0
    j = 0
    n = len(frames)
    while j < n and len(out) < 9408:
        j2 = j + 1 if j + 1 < n else j
        a, b = frames[j], frames[j2]
        # Integer division truncating toward zero, as the host does.
        out.append(tuple(a[s] + _tdiv((b[s] - a[s]) * phase, 44100) for s in (0, 1)))
        phase += rate
        if phase > 44099:
            j += 1
            phase -= 44100
    return out


def _tdiv(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


EDC_TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ 0xD8018001 if v & 1 else v >> 1
    EDC_TABLE.append(v)


def edc(data):
    v = 0
    for b in data:
        v = EDC_TABLE[(v ^ b) & 0xFF] ^ (v >> 8)
    return v


def bcd(v):
    return (v // 10) * 16 + v % 10


def form2_sector(lba, file_no, channel, submode, coding, payload):
    a = lba + 150
    header = bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), 2])
    sub = bytes([file_no, channel, submode, coding]) * 2
    body = sub + payload + bytes(2324 - len(payload))
    return b"\x00" + b"\xff" * 10 + b"\x00" + header + body + struct.pack("<I", edc(body))


def find_root_file(iso_path, name):
    with open(iso_path, "rb") as f:
        iso = f.read()
    pvd = iso[16 * 2048:17 * 2048]
    root = pvd[156:156 + 34]
    lba = struct.unpack_from("<I", root, 2)[0]
    size = struct.unpack_from("<I", root, 10)[0]
    d = iso[lba * 2048:lba * 2048 + size]
    pos = 0
    want = (name + ";1").encode()
    while pos < len(d):
        ln = d[pos]
        if ln == 0:
            pos = (pos // 2048 + 1) * 2048
            continue
        ident = d[pos + 33:pos + 33 + d[pos + 32]]
        if ident == want:
            return struct.unpack_from("<I", d, pos + 2)[0]
        pos += ln
    raise SystemExit("%s not found on the disc" % name)


def track_pcm(sectors, seed):
    """Stereo PCM: the left side a 441 Hz sine whose level rises sector by
    sector with a negative offset (the peak is on the negative side), and
    every third sector one full-scale negative sample; the right side a
    sawtooth."""
    out = bytearray()
    for s in range(sectors):
        amp = 1000 * (s + 1) + seed
        for i in range(588):
            n = s * 588 + i
            left = int(round(amp * math.sin(2 * math.pi * 441 * n / 44100))) - amp // 4
            if s % 3 == 0 and i == 300:
                left = -32768
            right = ((n * 7 + seed) % 4001) - 2000
            out += struct.pack("<hh", clamp16(left), right)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--mkdisc", required=True)
    args = ap.parse_args()
    out = args.out
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    xa_sectors = 4 * ROUNDS + 1
    with open(os.path.join(tree, "XA.STR"), "wb") as f:
        f.write(bytes(2048 * xa_sectors))
    with open(os.path.join(tree, "DATA.BIN"), "wb") as f:
        f.write(bytes(range(256)) * 16)
    t2 = os.path.join(out, "track2.pcm")
    t3 = os.path.join(out, "track3.pcm")
    with open(t2, "wb") as f:
        f.write(track_pcm(TRACK2_SECTORS, 0))
    with open(t3, "wb") as f:
        f.write(track_pcm(TRACK3_SECTORS, 500))
    bin_path = os.path.join(out, "xa.bin")
    iso_path = os.path.join(out, "xa.iso")
    subprocess.run([sys.executable, args.mkdisc, "--root", tree, "--audio", t2, "--audio", t3,
                    "--volume", "KV XA", "--iso", iso_path, "--cue", os.path.join(out, "xa.cue"),
                    "-o", bin_path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(tree)
    xa_lba = find_root_file(iso_path, "XA.STR")
    os.remove(iso_path)

    # Source signals and encoder state per channel.
    state = {}
    for ch, (stereo, rate, (fl, fr)) in FORMATS.items():
        per_sector = 2016 if stereo else 4032
        total = per_sector * ROUNDS
        left = [int(round(AMPLITUDE * math.sin(2 * math.pi * fl * n / rate))) for n in range(total)]
        right = [int(round(AMPLITUDE * math.sin(2 * math.pi * fr * n / rate))) for n in range(total)]
        state[ch] = {"left": left, "right": right, "hl": [0, 0], "hr": [0, 0], "expect": bytearray(),
                     "per": per_sector}

    with open(bin_path, "r+b") as disc:
        for i in range(xa_sectors):
            lba = xa_lba + i
            if i < 4 * ROUNDS:
                ch = i % 4
                rnd = i // 4
                stereo, rate, _ = FORMATS[ch]
                st = state[ch]
                seg = slice(rnd * st["per"], (rnd + 1) * st["per"])
                payload, frames = encode_sector(stereo, st["left"][seg], st["right"][seg], st["hl"], st["hr"])
                for l, r in resample(frames, rate):
                    st["expect"] += struct.pack("<hh", l, r)
                coding = (1 if stereo else 0) | (0 if rate == 37800 else 4)
                submode = 0x64 | (0x80 if (ch == 0 and rnd == ROUNDS - 1) else 0)
                sector = form2_sector(lba, 1, ch, submode, coding, payload)
            else:
                sector = form2_sector(lba, 1, UNSUPPORTED_CHANNEL, 0x64, 0x11, bytes(2304))
            disc.seek(lba * 2352)
            disc.write(sector)

    for ch in FORMATS:
        with open(os.path.join(out, "xa_expect_%d.pcm" % ch), "wb") as f:
            f.write(state[ch]["expect"])
    with open(os.path.join(out, "xa_layout.txt"), "w") as f:
        f.write("xa_lba %d\nxa_sectors %d\n" % (xa_lba, xa_sectors))


if __name__ == "__main__":
    main()
