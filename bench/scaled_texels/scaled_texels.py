#!/usr/bin/env python3
"""Texels of scaled textured triangles: OpenGL and Vulkan against the
software rasteriser at 2x and 4x.

Writes a GPU port recording (tools/psxrun/gpu_record.h) of raw textured
triangles at random: integer vertices in cells of 64 x 64 pixels (so no
edge is tall enough for the renderers' coverage to differ), texture
coordinates an affine map of the vertices, magnified or squeezed, running
forwards along both axes or backwards along one or both, from a 15-bit page
and a 4-bit page of random texels. gl_render_demo replays it through the
three renderers with --scaled 1, and the scaled pictures (1024 x 512 times
the scale) are compared sub-pixel by sub-pixel with the software
rasteriser's at the same scale. A sub-pixel that differs is one of coverage
when either picture has the cleared background there; of the others the
script says whether the renderer's texel is the one a neighbouring
sub-pixel of the software picture holds (a texel boundary a sub-pixel
away), and it counts the console pixels and triangles concerned. The
software rasteriser's own scaled picture is compared with its 1x picture
too (the sub-pixels whose texel is not their pixel's, and of those the
pixels' top-left ones).

Run through the build target bench_scaled_texels (needs a display, e.g.
Xvfb, with Mesa's llvmpipe and lavapipe); never part of the test suite.
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import zlib

CELL = 64
COLS, ROWS = 12, 8          # cells in x 0..767, y 0..511
TEX15_X, TEX4_X = 768, 896  # texture pages (halfword columns), rows 0..255
CLUT_Y = 480                # the 4-bit page's CLUT at (896, 480)


def gp0_words(rng, kind):
    """The GP0 words of one frame: textures, a cleared drawing area and one
    triangle per cell of the given kind ("forward" or "mirrored")."""
    w = []
    w += [0xE3000000, 0xE4000000 | 511 << 10 | 1023, 0xE5000000, 0xE6000000]
    # 15-bit page of random texels (bit 15 clear, never 0: no transparency).
    w += [0xA0000000, TEX15_X, 256 << 16 | 256]
    for _ in range(256 * 256 // 2):
        a, b = rng.randrange(1, 0x8000), rng.randrange(1, 0x8000)
        w.append(a | b << 16)
    # 4-bit page of random indices (64 halfwords a row) and its CLUT.
    w += [0xA0000000, TEX4_X, 256 << 16 | 64]
    for _ in range(64 * 256 // 2):
        w.append(rng.randrange(0, 1 << 32))
    w += [0xA0000000, CLUT_Y << 16 | TEX4_X, 1 << 16 | 16]
    for _ in range(8):
        w.append(rng.randrange(1, 0x8000) | rng.randrange(1, 0x8000) << 16)
    # Clear the drawing cells (a fill is at most 511 rows tall).
    w += [0x02000000, 0, 256 << 16 | 768, 0x02000000, 256 << 16, 256 << 16 | 768]
    for cy in range(ROWS):
        for cx in range(COLS):
            x0, y0 = cx * CELL, cy * CELL
            depth = rng.choice((2, 0))  # 15-bit or 4-bit
            page_x = TEX15_X if depth == 2 else TEX4_X
            # Scale along each axis: magnified (up to 4 pixels a texel) or
            # squeezed (up to 2 texels a pixel).
            sx = rng.choice((0.25, 0.5, 0.75, 1.0, 1.5, 2.0)) * rng.uniform(0.9, 1.1)
            sy = rng.choice((0.25, 0.5, 0.75, 1.0, 1.5, 2.0)) * rng.uniform(0.9, 1.1)
            if kind == "mirrored":
                m = rng.choice(((-1, 1), (1, -1), (-1, -1)))
            else:
                m = (1, 1)
            sx *= m[0]
            sy *= m[1]
            shear = rng.uniform(-0.3, 0.3)
            for _ in range(100):
                xs = [rng.randrange(0, CELL) for _ in range(3)]
                ys = [rng.randrange(0, CELL) for _ in range(3)]
                area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])
                if abs(area) >= 200:
                    break
            us = [sx * x + shear * y for x, y in zip(xs, ys)]
            vs = [sy * y for y in ys]
            ou = rng.uniform(-min(us), 255 - max(us)) if max(us) - min(us) <= 255 else -min(us)
            ov = rng.uniform(-min(vs), 255 - max(vs))
            uv = [(max(0, min(255, round(u + ou))), max(0, min(255, round(v + ov)))) for u, v in zip(us, vs)]
            cl = (CLUT_Y << 6 | TEX4_X >> 4) << 16
            tp = (page_x >> 6 | depth << 7) << 16
            xy = [(y0 + y) << 16 | (x0 + x) for x, y in zip(xs, ys)]
            w += [0x25000000, xy[0], cl | uv[0][0] | uv[0][1] << 8, xy[1], tp | uv[1][0] | uv[1][1] << 8,
                  xy[2], uv[2][0] | uv[2][1] << 8]
    return w


def write_recording(path, frames):
    with open(path, "wb") as f:
        f.write(b"KVGPREC1")
        for gp1 in (0x03000000, 0x05000000, 0x08000027):  # display on, at 0,0, 640x480 15-bit
            f.write(struct.pack("<II", 1, gp1))
        for n, words in enumerate(frames, 1):
            for v in words:
                f.write(struct.pack("<II", 0, v & 0xFFFFFFFF))
            f.write(struct.pack("<II", 2, n))


def read_png_rgb(path):
    """RGB rows of a PNG as gl_render_demo writes it (8-bit RGB, filter None)."""
    data = open(path, "rb").read()
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, bits, ctype = struct.unpack(">IIBB", body[:10])
            assert bits == 8 and ctype == 2, "8-bit RGB expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3 + 1
    rows = []
    for y in range(h):
        row = raw[y * stride:(y + 1) * stride]
        assert row[0] == 0, "filter None expected"
        rows.append(row[1:])
    return w, h, rows


def words(rows, w, h):
    """Each pixel as one integer (R << 16 | G << 8 | B), row after row."""
    out = []
    for r in rows:
        out.append([r[i] << 16 | r[i + 1] << 8 | r[i + 2] for i in range(0, w * 3, 3)])
    return out


def replay(tool, rec, renderer, scale, out):
    os.makedirs(out, exist_ok=True)
    r = subprocess.run([tool, "--in", rec, "--renderer", renderer, "--scale", str(scale), "--scaled", "1",
                        "--every", "1", "--out", out], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("gl_render_demo %s %dx failed: %s" % (renderer, scale, r.stderr))


def compare(sw, gpu, scale):
    """Sub-pixels of gpu differing from sw inside the cells; of those, how many
    hold the texel of a sub-pixel of sw next to them (eight neighbours); the
    console pixels and cells concerned."""
    diff = boundary = edge = corner = 0
    pixels, cells = set(), set()
    h = len(sw)
    for y in range(min(h, 512 * scale)):
        a, b = sw[y], gpu[y]
        for x in range(768 * scale):
            if a[x] == b[x]:
                continue
            diff += 1
            if a[x] == 0 or b[x] == 0:  # the cleared background on one side: coverage
                edge += 1
                continue
            corner += x % scale == 0 and y % scale == 0
            pixels.add((x // scale, y // scale))
            cells.add((x // scale // CELL, y // scale // CELL))
            near = False
            for dy in (-1, 0, 1):
                yy = y + dy
                if 0 <= yy < h:
                    row = sw[yy]
                    for dx in (-1, 0, 1):
                        xx = x + dx
                        if (dx or dy) and 0 <= xx < len(row) and row[xx] == b[x]:
                            near = True
            boundary += near
    return diff, edge, boundary, corner, len(pixels), len(cells)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", required=True, help="gl_render_demo")
    ap.add_argument("--work", required=True)
    ap.add_argument("--frames", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    print("%d frames of %d raw textured triangles each, cells of %dx%d, seed %d" %
          (args.frames, COLS * ROWS, CELL, CELL, args.seed))
    for kind in ("forward", "mirrored"):
        rng = random.Random("%d-%s" % (args.seed, kind))
        frames = []
        for _ in range(args.frames):
            frames.append(gp0_words(rng, kind))
        rec = os.path.join(args.work, kind + ".gpurec")
        write_recording(rec, frames)
        native = os.path.join(args.work, "%s_1" % kind)
        replay(args.tool, rec, "software", 1, native)
        for scale in (2, 4):
            totals = {}
            base = os.path.join(args.work, "%s_%d" % (kind, scale))
            for r in ("software", "opengl", "vulkan"):
                replay(args.tool, rec, r, scale, os.path.join(base, r))
            for f in range(1, args.frames + 1):
                name = "scaled_f%06d.png" % f
                sw_w, sw_h, sw_rows = read_png_rgb(os.path.join(base, "software", name))
                sw = words(sw_rows, sw_w, sw_h)
                one_w, one_h, one_rows = read_png_rgb(os.path.join(native, "vram_f%06d.png" % f))
                one = words(one_rows, one_w, one_h)
                own = sum(1 for y in range(512 * scale) for x in range(768 * scale)
                          if sw[y][x] != one[y // scale][x // scale])
                top_left = sum(1 for y in range(512) for x in range(768) if sw[y * scale][x * scale] != one[y][x])
                covered = sum(768 * scale - row[:768 * scale].count(0) for row in sw[:512 * scale])
                totals["software"] = [t + v for t, v in zip(totals.get("software", [0, 0, 0]),
                                                            (own, top_left, covered))]
                for r in ("opengl", "vulkan"):
                    gw, gh, g_rows = read_png_rgb(os.path.join(base, r, name))
                    got = compare(sw, words(g_rows, gw, gh), scale)
                    totals[r] = [t + v for t, v in zip(totals.get(r, [0] * 6), got)]
            n = args.frames * COLS * ROWS
            own, top_left, covered = totals["software"]
            print("%s %dx, software: %d sub-pixels covered; %d hold another texel than their pixel at 1x, %d of "
                  "them a pixel's top-left sub-pixel" % (kind, scale, covered, own, top_left))
            for r in ("opengl", "vulkan"):
                d, e, b, k, p, c = totals[r]
                print("%s %dx, %s: %d sub-pixels differ from the software's, %d in coverage; of the %d holding "
                      "another texel, %d hold the texel of a neighbouring sub-pixel and %d are a pixel's top-left "
                      "sub-pixel; in %d console pixels of %d of %d triangles" %
                      (kind, scale, r, d, e, d - e, b, k, p, c, n))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
