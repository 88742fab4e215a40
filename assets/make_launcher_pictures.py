#!/usr/bin/env python3
"""Draws the launcher's own pictures (brand mark, controller outlines,
verdict icons, memory card, box-art placeholder) as 32-bit TGA files with
alpha into the folder given on the command line."""
import math
import os
import struct
import sys

ACCENT = (0x2E, 0x7D, 0xFF)
GOOD = (0x46, 0xE3, 0x9B)
WARN = (0xF5, 0xB2, 0x3C)
BAD = (0xE5, 0x48, 0x4D)
DIM = (0x7E, 0x8A, 0xA3)
TEXT = (0xE8, 0xEC, 0xF5)
PANEL = (0x1C, 0x27, 0x40)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h * 4)

    def put(self, x, y, rgb, a=255):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.px[i:i + 4] = bytes((rgb[0], rgb[1], rgb[2], a))

    def fill(self, inside, rgb):
        for y in range(self.h):
            for x in range(self.w):
                if inside(x + 0.5, y + 0.5):
                    self.put(x, y, rgb)

    def save(self, path):
        # Uncompressed true-colour, 32 bits, origin top left, 8 alpha bits.
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, self.w, self.h, 32, 0x28)
        body = bytearray()
        for i in range(0, len(self.px), 4):
            r, g, b, a = self.px[i:i + 4]
            body += bytes((b, g, r, a))
        with open(path, "wb") as f:
            f.write(header + bytes(body))


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def thick_line(ax, ay, bx, by, t):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        k = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - k * dx) ** 2 + (y - ay - k * dy) ** 2 <= t * t
    return inside


def verdict(kind):
    c = Canvas(48, 48)
    colour = {"ok": GOOD, "warn": WARN, "bad": BAD, "none": DIM}[kind]
    c.fill(ring(24, 24, 19, 23), colour)
    if kind == "ok":
        c.fill(thick_line(14, 25, 21, 32, 2.5), colour)
        c.fill(thick_line(21, 32, 34, 16, 2.5), colour)
    elif kind == "warn":
        c.fill(thick_line(24, 12, 24, 28, 2.5), colour)
        c.fill(disc(24, 35, 2.8), colour)
    elif kind == "bad":
        c.fill(thick_line(16, 16, 32, 32, 2.5), colour)
        c.fill(thick_line(32, 16, 16, 32, 2.5), colour)
    else:
        c.fill(thick_line(15, 24, 33, 24, 2.5), colour)
    return c


def pad(analog):
    c = Canvas(320, 200)
    body = rounded(30, 40, 290, 130, 36)
    left_grip = rounded(30, 80, 110, 190, 38)
    right_grip = rounded(210, 80, 290, 190, 38)
    c.fill(lambda x, y: body(x, y) or left_grip(x, y) or right_grip(x, y), PANEL)
    for dx, dy in ((0, -1), (0, 1), (-1, 0), (1, 0)):
        c.fill(rounded(80 + dx * 16 - 7, 85 + dy * 16 - 7, 80 + dx * 16 + 7, 85 + dy * 16 + 7, 3), DIM)
    for (dx, dy), colour in zip(((0, -1), (1, 0), (0, 1), (-1, 0)), (GOOD, BAD, ACCENT, WARN)):
        c.fill(ring(240 + dx * 18, 85 + dy * 18, 5, 8), colour)
    c.fill(rounded(138, 80, 156, 88, 3), DIM)
    c.fill(rounded(164, 80, 182, 88, 3), DIM)
    if analog:
        c.fill(ring(125, 135, 12, 17), TEXT)
        c.fill(ring(195, 135, 12, 17), TEXT)
    return c


def memcard():
    c = Canvas(48, 64)
    c.fill(rounded(6, 4, 42, 60, 4), PANEL)
    c.fill(rounded(12, 10, 36, 30, 2), ACCENT)
    for i in range(5):
        c.fill(rounded(11 + i * 6, 50, 14 + i * 6, 58, 1), DIM)
    return c


def brand():
    c = Canvas(128, 32)
    c.fill(rounded(2, 2, 30, 30, 6), ACCENT)
    c.fill(thick_line(11, 9, 11, 23, 2.2), TEXT)
    c.fill(thick_line(11, 16, 21, 9, 2.2), TEXT)
    c.fill(thick_line(11, 16, 21, 23, 2.2), TEXT)
    for i in range(4):
        c.fill(rounded(40 + i * 22, 10, 56 + i * 22, 22, 4), TEXT if i % 2 == 0 else DIM)
    return c


def boxart():
    c = Canvas(240, 240)
    c.fill(rounded(0, 0, 240, 240, 10), PANEL)
    c.fill(ring(120, 120, 40, 70), ACCENT)
    c.fill(disc(120, 120, 12), TEXT)
    return c


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {
        "verdict_ok.tga": verdict("ok"),
        "verdict_warn.tga": verdict("warn"),
        "verdict_bad.tga": verdict("bad"),
        "verdict_none.tga": verdict("none"),
        "pad.tga": pad(True),
        "pad_analog.tga": pad(True),
        "pad_digital.tga": pad(False),
        "memcard.tga": memcard(),
        "brand_psx.tga": brand(),
        "boxart.tga": boxart(),
    }
    for name, canvas in pictures.items():
        canvas.save(os.path.join(out, name))


if __name__ == "__main__":
    main()
