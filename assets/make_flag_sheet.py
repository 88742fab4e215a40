#!/usr/bin/env python3
"""Draws the launcher's country-flag sheet from a colour emoji font.

usage: make_flag_sheet.py FONT OUT.png [CELL_W CELL_H]

FONT is a TrueType font with colour bitmaps in its CBDT/CBLC tables (as
Debian's fonts-noto-color-emoji ships NotoColorEmoji.ttf) whose GSUB table
joins two regional indicators (U+1F1E6..U+1F1FF) into one flag glyph. The
sheet is a grid of 26 x 26 cells of CELL_W x CELL_H pixels (68 x 64 unless
given), 8-bit RGBA: the cell in row r and column c holds the flag of the
letters (A + r, A + c), scaled into the cell with an area filter and
centred; a pair the font draws no flag for leaves its cell transparent.
Only the Python standard library is used. Prints the number of flags."""
import os
import struct
import sys
import zlib

RI_FIRST = 0x1F1E6


class FontError(Exception):
    pass


def u16(b, o):
    return struct.unpack_from(">H", b, o)[0]


def u32(b, o):
    return struct.unpack_from(">I", b, o)[0]


def tables(font):
    if len(font) < 12:
        raise FontError("not a font file")
    out = {}
    for i in range(u16(font, 4)):
        tag, _, off, length = struct.unpack_from(">4sIII", font, 12 + 16 * i)
        out[tag.decode("latin-1")] = font[off:off + length]
    return out


def cmap_lookup(cmap, codes):
    """Glyph ids of the code points, from a format 12 subtable."""
    found = {}
    for i in range(u16(cmap, 2)):
        _, _, off = struct.unpack_from(">HHI", cmap, 4 + 8 * i)
        if u16(cmap, off) != 12:
            continue
        for g in range(u32(cmap, off + 12)):
            start, end, glyph = struct.unpack_from(">III", cmap, off + 16 + 12 * g)
            for c in codes:
                if start <= c <= end:
                    found[c] = glyph + c - start
    if len(found) != len(codes):
        raise FontError("the font maps no glyph to the regional indicators")
    return found


def coverage(b, off):
    fmt = u16(b, off)
    if fmt == 1:
        return [u16(b, off + 4 + 2 * i) for i in range(u16(b, off + 2))]
    if fmt == 2:
        glyphs = []
        for i in range(u16(b, off + 2)):
            start, end, _ = struct.unpack_from(">HHH", b, off + 4 + 6 * i)
            glyphs.extend(range(start, end + 1))
        return glyphs
    raise FontError("unknown coverage format %d" % fmt)


def ligatures(gsub):
    """{(first glyph, second glyph): ligature glyph} of two-glyph ligatures."""
    out = {}
    lookups = u16(gsub, 8)
    for i in range(u16(gsub, lookups)):
        lookup = lookups + u16(gsub, lookups + 2 + 2 * i)
        kind = u16(gsub, lookup)
        for j in range(u16(gsub, lookup + 4)):
            sub = lookup + u16(gsub, lookup + 6 + 2 * j)
            sub_kind = kind
            if kind == 7:  # extension: the real subtable lies further on
                sub_kind = u16(gsub, sub + 2)
                sub = sub + u32(gsub, sub + 4)
            if sub_kind != 4 or u16(gsub, sub) != 1:
                continue
            firsts = coverage(gsub, sub + u16(gsub, sub + 2))
            for k in range(min(u16(gsub, sub + 4), len(firsts))):
                lig_set = sub + u16(gsub, sub + 6 + 2 * k)
                for m in range(u16(gsub, lig_set)):
                    lig = lig_set + u16(gsub, lig_set + 2 + 2 * m)
                    glyph, count = u16(gsub, lig), u16(gsub, lig + 2)
                    if count == 2:
                        out.setdefault((firsts[k], u16(gsub, lig + 4)), glyph)
    return out


def bitmap_pngs(cblc, cbdt, wanted):
    """{glyph: PNG bytes} from the largest strike that holds the glyphs."""
    strikes = []
    for i in range(u32(cblc, 4)):
        rec = 8 + 48 * i
        array_off, _, count = struct.unpack_from(">III", cblc, rec)
        strikes.append((cblc[rec + 44], array_off, count))
    for _, array_off, count in sorted(strikes, reverse=True):
        out = {}
        for s in range(count):
            first, last, extra = struct.unpack_from(">HHI", cblc, array_off + 8 * s)
            sub = array_off + extra
            index_format, image_format, data_off = struct.unpack_from(">HHI", cblc, sub)
            for g in wanted:
                if not first <= g <= last:
                    continue
                n = g - first
                if index_format == 1:
                    start, end = u32(cblc, sub + 8 + 4 * n), u32(cblc, sub + 12 + 4 * n)
                elif index_format == 3:
                    start, end = u16(cblc, sub + 8 + 2 * n), u16(cblc, sub + 10 + 2 * n)
                else:
                    continue
                if end <= start:
                    continue
                at = data_off + start
                if image_format == 17:
                    at += 5  # small glyph metrics
                elif image_format == 18:
                    at += 8  # big glyph metrics
                elif image_format != 19:
                    continue
                out[g] = cbdt[at + 4:at + 4 + u32(cbdt, at)]
        if out:
            return out
    raise FontError("the font has no colour bitmaps (CBDT/CBLC)")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def png_decode(data):
    """(width, height, RGBA bytes) of a non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise FontError("glyph is not a PNG")
    pos, idat, palette, trns, head = 8, [], b"", b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if not head:
        raise FontError("glyph PNG has no header")
    w, h, depth, colour, _, _, interlace = head
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or interlace or (colour != 3 and depth != 8) or depth not in (1, 2, 4, 8):
        raise FontError("glyph PNG kind not handled (colour %d, depth %d)" % (colour, depth))
    raw = zlib.decompress(b"".join(idat))
    stride = (w * channels * depth + 7) // 8
    bpp = max(1, channels * depth // 8)
    out = bytearray(w * h * 4)
    prev, at, o = bytearray(stride), 0, 0
    for _ in range(h):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif f == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif f == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif f == 4:
            for i in range(stride):
                left, up_left = (line[i - bpp], prev[i - bpp]) if i >= bpp else (0, 0)
                line[i] = (line[i] + paeth(left, prev[i], up_left)) & 255
        elif f != 0:
            raise FontError("glyph PNG has a bad filter")
        prev = line
        for x in range(w):
            if colour == 3:
                per = 8 // depth
                index = (line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)
                rgb = palette[3 * index:3 * index + 3] or b"\0\0\0"
                px = (rgb[0], rgb[1], rgb[2], trns[index] if index < len(trns) else 255)
            elif colour == 6:
                px = line[4 * x:4 * x + 4]
            elif colour == 2:
                px = (line[3 * x], line[3 * x + 1], line[3 * x + 2], 255)
            elif colour == 4:
                px = (line[2 * x],) * 3 + (line[2 * x + 1],)
            else:
                px = (line[x],) * 3 + (255,)
            out[o:o + 4] = bytes(px)
            o += 4
    return w, h, out


def area_scale(w, h, px, ow, oh):
    """The picture scaled to ow x oh, colours averaged weighted by alpha, so
    transparent pixels do not darken the edges."""
    out = bytearray(ow * oh * 4)
    sx, sy = w / ow, h / oh
    for y in range(oh):
        y0 = int(y * sy)
        y1 = min(max(int((y + 1) * sy), y0 + 1), h)
        for x in range(ow):
            x0 = int(x * sx)
            x1 = min(max(int((x + 1) * sx), x0 + 1), w)
            sa = sr = sg = sb = count = 0
            for yy in range(y0, y1):
                i = (yy * w + x0) * 4
                for _ in range(x0, x1):
                    a = px[i + 3]
                    sa += a
                    sr += px[i] * a
                    sg += px[i + 1] * a
                    sb += px[i + 2] * a
                    count += 1
                    i += 4
            if count and sa:
                o = (y * ow + x) * 4
                out[o:o + 4] = bytes(((2 * sr // sa + 1) >> 1, (2 * sg // sa + 1) >> 1, (2 * sb // sa + 1) >> 1,
                                      (2 * sa // count + 1) >> 1))
    return out


def png_encode(w, h, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def make_sheet(font_path, cell_w, cell_h):
    with open(font_path, "rb") as f:
        t = tables(f.read())
    for name in ("cmap", "GSUB", "CBLC", "CBDT"):
        if name not in t:
            raise FontError("the font has no %s table" % name)
    glyph_of = cmap_lookup(t["cmap"], [RI_FIRST + i for i in range(26)])
    letter_of = {glyph_of[RI_FIRST + i]: i for i in range(26)}
    flags = {}
    for (first, second), glyph in ligatures(t["GSUB"]).items():
        if first in letter_of and second in letter_of:
            flags[(letter_of[first], letter_of[second])] = glyph
    pngs = bitmap_pngs(t["CBLC"], t["CBDT"], set(flags.values()))
    sheet_w = 26 * cell_w
    sheet = bytearray(sheet_w * 26 * cell_h * 4)
    drawn = 0
    for (r, c), glyph in sorted(flags.items()):
        if glyph not in pngs:
            continue
        w, h, px = png_decode(pngs[glyph])
        # Fit inside the cell, keeping the glyph's shape, and centre it.
        scale = min(cell_w / w, cell_h / h)
        ow, oh = max(1, round(w * scale)), max(1, round(h * scale))
        cell = area_scale(w, h, px, ow, oh)
        ox, oy = c * cell_w + (cell_w - ow) // 2, r * cell_h + (cell_h - oh) // 2
        for y in range(oh):
            at = ((oy + y) * sheet_w + ox) * 4
            sheet[at:at + ow * 4] = cell[y * ow * 4:(y + 1) * ow * 4]
        drawn += 1
    if not drawn:
        raise FontError("the font draws no flag")
    return sheet_w, 26 * cell_h, sheet, drawn


def main(argv):
    if len(argv) not in (3, 5):
        print("usage: make_flag_sheet.py FONT OUT.png [CELL_W CELL_H]", file=sys.stderr)
        return 2
    cell_w, cell_h = (int(argv[3]), int(argv[4])) if len(argv) == 5 else (68, 64)
    if not (1 <= cell_w <= 256 and 1 <= cell_h <= 256):
        print("make_flag_sheet: cell size out of range", file=sys.stderr)
        return 2
    try:
        w, h, sheet, drawn = make_sheet(argv[1], cell_w, cell_h)
    except (OSError, FontError, struct.error, zlib.error, IndexError) as e:
        print("make_flag_sheet: %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    tmp = argv[2] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png_encode(w, h, sheet))
    os.replace(tmp, argv[2])
    print("make_flag_sheet: %d flags in a %d x %d sheet" % (drawn, w, h))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
