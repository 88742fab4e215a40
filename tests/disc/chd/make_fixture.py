#!/usr/bin/env python3
"""Builds the CHD reader's fixtures in OUT:
disc.bin/disc.cue/disc.iso from tools/mkdisc (a data track and two CD-DA
tracks with stored pregaps), then CHDs of that disc: one per codec, one
mixing all four with small hunks, an uncompressed one, and a cooked MODE1
image of disc.iso. With --chdman, chdman also writes an uncompressed CHD of
the cue sheet (chd_tool.chd)."""
import argparse
import math
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("--out", required=True)
ap.add_argument("--mkdisc", required=True)
ap.add_argument("--chdman")
a = ap.parse_args()
out = a.out
os.makedirs(out, exist_ok=True)
tone = os.path.join(out, "tone.pcm")
with open(tone, "wb") as f:
    f.write(b"".join(struct.pack("<hh", int(9000 * math.sin(i * 0.061)), int(6000 * math.sin(i * 0.093)))
                     for i in range(588 * 45)))
blob = os.path.join(out, "blob.dat")
with open(blob, "wb") as f:
    x = 12345
    data = bytearray()
    for i in range(60000):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        data.append((x >> 16) & 0xFF if i % 3 else 0)
    f.write(bytes(data))
disc = os.path.join(out, "disc.bin")
subprocess.run([sys.executable, a.mkdisc, "--volume", "CHDTEST", "--file", a.mkdisc + "=TOOL.PY",
                "--file", blob + "=BLOB.DAT", "--boot", tone, "--boot-name", "SLUS_123.45", "--audio", tone, "--audio", tone,
                "--iso", os.path.join(out, "disc.iso"), "-o", disc], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
mkchd = os.path.join(here, "mkchd.py")
cue = os.path.join(out, "disc.cue")
runs = [
    ("cdzl", ["--cue", cue, "--codecs", "cdzl", "--require-ecc"]),
    ("cdlz", ["--cue", cue, "--codecs", "cdlz", "--require-ecc"]),
    ("cdfl", ["--cue", cue, "--codecs", "cdfl"]),
    ("cdzs", ["--cue", cue, "--codecs", "cdzs", "--require-ecc"]),
    ("mixed", ["--cue", cue, "--codecs", "cdlz,cdzl,cdfl,cdzs", "--hunk-frames", "4"]),
    ("none", ["--cue", cue, "--codecs", "none"]),
    ("gaps", ["--cue", cue, "--codecs", "cdlz", "--pregaps", "unstored"]),
    ("chtr", ["--cue", cue, "--codecs", "cdzl", "--record", "CHTR"]),
]
for kind in ("MODE1", "MODE2", "MODE2_FORM1", "MODE2_FORM2", "MODE2_FORM_MIX"):
    runs.append(("cooked_" + kind, ["--iso", os.path.join(out, "disc.iso"), "--type", kind, "--codecs", "cdzl"]))
for name, args in runs:
    subprocess.run([sys.executable, mkchd] + args + ["-o", os.path.join(out, name + ".chd")], check=True)
tool = os.path.join(out, "chd_tool.chd")
if a.chdman:
    subprocess.run([a.chdman, "createcd", "-f", "-c", "none", "-i", cue, "-o", tool], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
elif os.path.exists(tool):
    os.remove(tool)
