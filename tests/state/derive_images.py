#!/usr/bin/env python3
"""Derives faulty machine-state images from a real one.

usage: derive_images.py SRC OUTDIR

SRC is a machine state as the writer made it (36-byte header, sections of a
16-byte header and a payload; compressed payloads are a u32 raw length and
a zlib stream). Each output is SRC with one change; the names say which.
"""
import os
import struct
import sys
import zlib

HDR = struct.Struct("<9I")
SEC = struct.Struct("<IIQ")


def parse(data):
    h = list(HDR.unpack_from(data, 0))
    off = HDR.size
    secs = []
    for _ in range(h[7]):
        sid, flags, length = SEC.unpack_from(data, off)
        off += SEC.size
        secs.append([sid, flags, data[off:off + length]])
        off += length
    assert off == len(data), "trailing bytes"
    return h, secs


def build(h, secs, count=None):
    h = list(h)
    h[7] = len(secs) if count is None else count
    out = bytearray(HDR.pack(*h))
    for sid, flags, payload in secs:
        out += SEC.pack(sid, flags, len(payload)) + payload
    return bytes(out)


def raw_payload(sec):
    sid, flags, payload = sec
    if flags == 1:
        return zlib.decompress(payload[4:])
    return payload


def find(secs, sid):
    return next(i for i, s in enumerate(secs) if s[0] == sid)


def main():
    src, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    data = open(src, "rb").read()
    h, secs = parse(data)
    out = {}

    hm = list(h)
    hm[0] = 0x12345678
    out["magic"] = build(hm, secs)

    no18 = [s for s in secs if s[0] != 18]
    for v in (7, 8, 9):
        hv = list(h)
        hv[1] = v
        out["v%d_no18" % v] = build(hv, no18)
    without = {sid: [s for s in secs if s[0] != sid] for sid in (16, 19, 20, 21)}
    for sid, ss in without.items():
        out["no%d" % sid] = build(h, ss)

    out["two18"] = build(h, secs + [secs[find(secs, 18)]])
    out["id40"] = build(h, secs + [[40, 0, b"unknown!"]])
    out["count0"] = build(h, secs, count=0)
    out["count257"] = build(h, secs, count=257)
    out["truncated"] = build(h, secs, count=len(secs) + 1)

    bad = [list(s) for s in secs]
    ram = find(bad, 2)
    assert bad[ram][1] == 1, "RAM is stored compressed"
    n = struct.unpack_from("<I", bad[ram][2], 0)[0]
    bad[ram][2] = struct.pack("<I", n + 4) + bad[ram][2][4:]
    out["inflate_len"] = build(h, bad)

    for name, at, value in (("reg32", 43, 32), ("reg33", 43, 33), ("reg255", 41, 255)):
        regs = [list(s) for s in secs]
        t = find(regs, 20)
        p = bytearray(raw_payload(regs[t]))
        assert len(p) == 48
        p[at] = value
        regs[t] = [20, 0, bytes(p)]
        out[name] = build(h, regs)

    def poked(sid, at, fmt, value):
        """The state with one value of section sid's payload written at `at`."""
        vals = [list(s) for s in secs]
        t = find(vals, sid)
        p = bytearray(raw_payload(vals[t]))
        struct.pack_into(fmt, p, at, value)
        vals[t] = [sid, 0, bytes(p)]
        return build(h, vals)

    # Values no running machine has: the guest clock at its top, a
    # multiply/divide wait of four billion cycles; and the longest accepted.
    for name, sid, at, fmt, value in (("clock_max", 6, 0, "<Q", 0xFFFFFFFFFFFFFFFF),
                                      ("clock_2_56", 6, 0, "<Q", 1 << 56),
                                      ("muldiv_far", 20, 4, "<I", 0xFFFF0000),
                                      ("gte_far", 20, 0, "<I", 65537),
                                      ("latency_far", 20, 44, "<I", 65537),
                                      ("muldiv_65536", 20, 4, "<I", 65536)):
        out[name] = poked(sid, at, fmt, value)

    # Values the hardware cannot hold: r0 not zero, an interrupt line past
    # the eleven, a counter mode bit past its thirteen, the DMA list walker
    # in a phase it has not.
    # A resume pc where no code runs (an I/O port, KSEG2's cache-control
    # word), and a status register of all ones (bits the CPU holds at zero).
    for name, sid, at, fmt, value in (("r0_set", 1, 0, "<I", 0x80000000),
                                      ("pc_io", 1, 4 * 32, "<I", 0x1F801810),
                                      ("pc_kseg2", 1, 4 * 32, "<I", 0xFFFE0130),
                                      ("sr_all_ones", 1, 4 * (35 + 12), "<I", 0xFFFFFFFF),
                                      ("irq_line11", 4, 0, "<I", 0x800),
                                      ("imask_line31", 4, 4, "<I", 0x80000000),
                                      ("timer_mode_bit13", 5, 6 + 4 * 2, "<I", 0x2000),
                                      ("dma_phase4", 12, 147, "<B", 4)):
        out[name] = poked(sid, at, fmt, value)

    # Resume pcs the dispatcher runs nothing at: expansion region 1 in its
    # physical, KSEG0 and KSEG1 forms, and the BIOS ROM past the image's
    # code. Status registers the run cannot go on from: interrupts taken
    # through the ROM vectors (BEV), with the cache isolated too, and a bit
    # the CPU holds at zero.
    for name, sid, at, fmt, value in (("pc_exp1", 1, 4 * 32, "<I", 0x1F000000),
                                      ("pc_exp1_kseg0", 1, 4 * 32, "<I", 0x9F400000),
                                      ("pc_exp1_kseg1", 1, 4 * 32, "<I", 0xBF7FFFFC),
                                      ("pc_bios_tail", 1, 4 * 32, "<I", 0x1FC7FFFC),
                                      ("pc_bios_tail_kseg1", 1, 4 * 32, "<I", 0xBFC7FFF0),
                                      ("sr_bev_ie", 1, 4 * (35 + 12), "<I", 0x0040FF01),
                                      ("sr_bev_isc_ie", 1, 4 * (35 + 12), "<I", 0x0041FF01),
                                      ("sr_bit23", 1, 4 * (35 + 12), "<I", 0x40800401)):
        out[name] = poked(sid, at, fmt, value)

    # The GPU port part way through a packet (its first word in):
    # a polyline command, which the port streams and never collects; a
    # line packet as long as no line is; and a line packet as it should be.
    def collecting(word, needed):
        vals = [list(s) for s in secs]
        t = find(vals, 7)
        p = bytearray(raw_payload(vals[t]))
        assert len(p) == 288
        struct.pack_into("<I", p, 140, 1)
        struct.pack_into("<I", p, 144, word)
        struct.pack_into("<ii", p, 208, 1, needed)
        vals[t] = [7, 0, bytes(p)]
        return build(h, vals)

    out["gpu_polyline_collect"] = collecting(0x48ABCDEF, 3)
    out["gpu_line_too_long"] = collecting(0x40ABCDEF, 9)
    out["gpu_line_collect"] = collecting(0x40ABCDEF, 3)

    # A resume pc two words before the end of the RAM window, those words
    # (in 2 MiB of RAM, its last two) no-ops: the code runs off the window.
    end = [list(s) for s in secs]
    t = find(end, 1)
    p = bytearray(raw_payload(end[t]))
    struct.pack_into("<I", p, 4 * 32, 0x807FFFF8)
    end[t] = [1, 0, bytes(p)]
    r = find(end, 2)
    ram = bytearray(raw_payload(end[r]))
    ram[len(ram) - 8:] = bytes(8)
    end[r] = [2, 0, bytes(ram)]
    out["pc_ram_end"] = build(h, end)

    # A section that passes the length rule and that its device refuses:
    # the CD-audio state announcing more frames than it holds.
    cd = [list(s) for s in secs]
    c = find(cd, 21)
    cd[c] = [21, 0, struct.pack("<I", 5)]
    out["device_refuses"] = build(h, cd)

    # 256 sections that each inflate to 64 MiB.
    bomb = zlib.compress(bytes(64 << 20), 9)
    out["bomb"] = build(h, [[40, 1, struct.pack("<I", 64 << 20) + bomb]] * 256)

    for name, blob in out.items():
        with open(os.path.join(outdir, name + ".pst"), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
