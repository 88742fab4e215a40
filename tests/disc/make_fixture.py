#!/usr/bin/env python3
"""Builds the disc fixtures of the disc-layer tests.

OUT/disc.iso   ISO 9660 image (2048-byte sectors) made by genisoimage
OUT/disc.bin   the same image as raw 2352-byte Mode 2 Form 1 sectors
OUT/audio.pcm  CD audio: 16-bit stereo PCM, a whole number of 2352-byte sectors
OUT/audio.bin  150 sectors of silence (INDEX 00 area) followed by audio.pcm
OUT/disc.cue   data track in disc.bin, audio track with INDEX 00/01 in audio.bin
With --mkdisc, the same tree and audio also go through the project's disc
builder: OUT/mk.bin + OUT/mk.cue (data and CD-DA track in one file) and the
plain image OUT/mk.iso.
"""
import argparse
import os
import shutil
import subprocess
import sys

AUDIO_SECTORS = 300
PREGAP_SECTORS = 150


def lcg_bytes(seed, n):
    out = bytearray(n)
    x = seed & 0xFFFFFFFF
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def edc_table():
    table = []
    for i in range(256):
        v = i
        for _ in range(8):
            v = (v >> 1) ^ 0xD8018001 if v & 1 else v >> 1
        table.append(v)
    return table


EDC = edc_table()


def edc(data):
    v = 0
    for b in data:
        v = EDC[(v ^ b) & 0xFF] ^ (v >> 8)
    return v


def bcd(v):
    return (v // 10) * 16 + v % 10


def raw_sector(lba, user):
    a = lba + 150
    header = bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), 2])
    sub = bytes([0, 0, 0x08, 0]) * 2  # Form 1 data
    body = sub + user
    crc = edc(body).to_bytes(4, "little")
    # ECC P/Q are left zero: nothing in these tests checks them.
    return b"\x00" + b"\xff" * 10 + b"\x00" + header + body + crc + bytes(276)


def build_tree(root):
    os.makedirs(os.path.join(root, "DIR", "SUB"))
    with open(os.path.join(root, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")
    with open(os.path.join(root, "SLUS_000.01"), "wb") as f:
        # A PS-X EXE the BIOS boots: 2048 bytes of text at 0x80010000.
        header = bytearray(2048)
        header[0:8] = b"PS-X EXE"
        header[0x10:0x14] = (0x80010000).to_bytes(4, "little")
        header[0x18:0x1C] = (0x80010000).to_bytes(4, "little")
        header[0x1C:0x20] = (2048).to_bytes(4, "little")
        f.write(bytes(header) + lcg_bytes(7, 2048))
    with open(os.path.join(root, "BIG.DAT"), "wb") as f:
        f.write(lcg_bytes(1, 40 * 2048 + 123))  # spans 41 sectors
    with open(os.path.join(root, "README"), "wb") as f:
        f.write(b"no extension\n")
    with open(os.path.join(root, "DIR", "FILE.BIN"), "wb") as f:
        f.write(lcg_bytes(2, 3000))
    with open(os.path.join(root, "DIR", "SUB", "DEEP.TXT"), "wb") as f:
        f.write(b"two levels down\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--mkdisc")
    args = ap.parse_args()
    out = args.out
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    build_tree(tree)
    iso = os.path.join(out, "disc.iso")
    subprocess.run(["genisoimage", "-quiet", "-o", iso, "-V", "KV TEST", "-sysid", "PLAYSTATION", tree],
                   check=True)
    pcm = lcg_bytes(3, AUDIO_SECTORS * 2352)
    with open(os.path.join(out, "audio.pcm"), "wb") as f:
        f.write(pcm)
    if args.mkdisc:
        subprocess.run([sys.executable, args.mkdisc, "--root", tree, "--audio", os.path.join(out, "audio.pcm"),
                        "--volume", "KV MKDISC", "--iso", os.path.join(out, "mk.iso"),
                        "--cue", os.path.join(out, "mk.cue"), "-o", os.path.join(out, "mk.bin")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(tree)

    data = open(iso, "rb").read()
    if len(data) % 2048:
        sys.exit("iso size is not a multiple of 2048")
    with open(os.path.join(out, "disc.bin"), "wb") as f:
        for lba in range(len(data) // 2048):
            f.write(raw_sector(lba, data[lba * 2048:(lba + 1) * 2048]))

    with open(os.path.join(out, "audio.bin"), "wb") as f:
        f.write(bytes(PREGAP_SECTORS * 2352))
        f.write(pcm)
    with open(os.path.join(out, "disc.cue"), "w") as f:
        f.write('FILE "disc.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n'
                'FILE "audio.bin" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n'
                '    INDEX 01 00:02:00\r\n')


if __name__ == "__main__":
    main()
