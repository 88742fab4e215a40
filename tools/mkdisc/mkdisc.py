#!/usr/bin/env python3
"""Build a console disc image: an ISO 9660 file system written as raw
2,352-byte Mode 2 Form 1 sectors, optional CD-DA tracks, and a cue sheet.

Usage:
  mkdisc.py [--root DIR] [--file PATH[=DISC/NAME]]... [--boot EXE [--boot-name NAME]]
            [--audio PCM]... [--volume ID] [--iso OUT.iso] -o OUT.bin [--cue OUT.cue]

  --root DIR         put the contents of DIR (recursively) on the disc
  --file PATH=NAME   put one host file on the disc under NAME (default: its
                     file name, in the root)
  --boot EXE         put EXE on the disc as PSX.EXE (or --boot-name) and write a
                     SYSTEM.CNF that boots it
  --audio PCM        append a CD-DA track from raw 16-bit stereo little-endian
                     PCM at 44.1 kHz (each track gets a 2-second pregap of
                     silence, stored in the image)
  --volume ID        volume identifier (default "KORVANTEL")
  --iso OUT.iso      also write the file system as plain 2,048-byte sectors
  -o OUT.bin         raw image; the cue sheet goes next to it (OUT.cue)
                     unless --cue names other files (it may be given more
                     than once; every sheet names OUT.bin)

Names on the disc are upper case ISO 9660 identifiers (A-Z, 0-9, _ and one
dot), files recorded with version ";1". The system area (sectors 0-15) is
zero. Progress and errors go to stderr; the exit status is non-zero on
failure, and no output file is left half written.
"""

import argparse
import os
import re
import struct
import sys

SECTOR_RAW = 2352
SECTOR_DATA = 2048
SECTORS_PER_SECOND = 75
PREGAP = 150                      # two seconds
MAX_SECTORS = 80 * 60 * 75        # 80-minute disc
SYSTEM_CNF_TEMPLATE = "BOOT = cdrom:\\{name};1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"

# Subheader submode bits
SM_EOR = 0x01
SM_DATA = 0x08
SM_EOF = 0x80

# Fixed time stamp (2000-01-01 00:00:00 UTC) so that images are reproducible.
DIR_DATE = bytes([100, 1, 1, 0, 0, 0, 0])
VOL_DATE = b"2000010100000000\x00"
VOL_DATE_NONE = b"0000000000000000\x00"


class MkdiscError(Exception):
    pass


# --------------------------------------------------------------------------
# Sector coding: EDC (CRC with polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1,
# bit-reversed, no inversion) and the Reed-Solomon product code (P and Q
# parity over GF(2^8) with x^8+x^4+x^3+x^2+1).

def _make_edc_table():
    table = []
    for i in range(256):
        v = i
        for _ in range(8):
            v = (v >> 1) ^ (0xD8018001 if v & 1 else 0)
        table.append(v)
    return table


EDC_TABLE = _make_edc_table()


def edc(data):
    v = 0
    t = EDC_TABLE
    for b in data:
        v = (v >> 8) ^ t[(v ^ b) & 0xFF]
    return v


def _make_ecc_tables():
    f = [0] * 256
    b = [0] * 256
    for i in range(256):
        j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
        f[i] = j
        b[i ^ j] = i
    return f, b


ECC_F, ECC_B = _make_ecc_tables()


def _ecc_part(buf, major_count, minor_count, major_mult, minor_inc, dest):
    """Parity bytes of one code (P or Q) over buf, which starts at the sector
    header (offset 12). Writes 2 * major_count bytes at buf[dest:]."""
    size = major_count * minor_count
    f, bt = ECC_F, ECC_B
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = 0
        b = 0
        for _ in range(minor_count):
            t = buf[index]
            index += minor_inc
            if index >= size:
                index -= size
            a = f[a ^ t]
            b ^= t
        a = bt[f[a] ^ b]
        buf[dest + major] = a
        buf[dest + major + major_count] = a ^ b


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf(lba):
    """Absolute time of an LBA (the first data sector is 00:02:00)."""
    a = lba + PREGAP
    return a // (60 * 75), (a // 75) % 60, a % 75


def mode2_form1_sector(lba, data, submode):
    """One raw 2,352-byte Mode 2 Form 1 sector holding 2,048 data bytes."""
    if len(data) != SECTOR_DATA:
        raise MkdiscError("internal: sector data must be 2048 bytes")
    s = bytearray(SECTOR_RAW)
    s[1:11] = b"\xFF" * 10
    subheader = bytes([0, 0, submode, 0])
    s[16:20] = subheader
    s[20:24] = subheader
    s[24:2072] = data
    struct.pack_into("<I", s, 2072, edc(memoryview(s)[16:2072]))
    # Mode 2: the parity is computed with the header bytes taken as zero.
    body = bytearray(s[12:])
    _ecc_part(body, 86, 24, 2, 86, 2076 - 12)   # P
    _ecc_part(body, 52, 43, 86, 88, 2248 - 12)  # Q
    s[12:] = body
    m, sec, f = msf(lba)
    s[12] = bcd(m)
    s[13] = bcd(sec)
    s[14] = bcd(f)
    s[15] = 2
    return bytes(s)


# --------------------------------------------------------------------------
# File tree

NAME_RE = re.compile(r"^[A-Z0-9_]+(\.[A-Z0-9_]*)?$")
DIR_RE = re.compile(r"^[A-Z0-9_]+$")


class Node:
    def __init__(self, name, is_dir, source=None, data=None):
        self.name = name          # ISO identifier without version
        self.is_dir = is_dir
        self.source = source      # host path of a file
        self.data = data          # or its bytes
        self.children = {}
        self.parent = None
        self.lba = 0
        self.size = 0
        self.number = 0           # path table number of a directory

    def identifier(self):
        if self.is_dir:
            return self.name.encode("ascii")
        name = self.name if "." in self.name else self.name + "."
        return (name + ";1").encode("ascii")


def iso_name(component, is_dir):
    n = component.upper()
    if len(n) > 30 or not (DIR_RE if is_dir else NAME_RE).match(n):
        raise MkdiscError("'%s' is not a valid disc %s name (A-Z, 0-9, _%s, at most 30 characters)"
                          % (component, "directory" if is_dir else "file", "" if is_dir else ", one dot"))
    return n


def add_path(root, disc_path, source=None, data=None):
    parts = [p for p in re.split(r"[/\\]", disc_path) if p]
    if not parts:
        raise MkdiscError("empty disc path")
    if len(parts) > 8:
        raise MkdiscError("'%s' is nested deeper than 8 levels" % disc_path)
    node = root
    for comp in parts[:-1]:
        n = iso_name(comp, True)
        child = node.children.get(n)
        if child is None:
            child = Node(n, True)
            child.parent = node
            node.children[n] = child
        elif not child.is_dir:
            raise MkdiscError("'%s' is both a file and a directory" % comp)
        node = child
    n = iso_name(parts[-1], False)
    key = n if "." in n else n + "."
    if key in node.children or n in node.children:
        raise MkdiscError("'%s' is on the disc twice" % disc_path)
    leaf = Node(key, False, source, data)
    leaf.parent = node
    node.children[key] = leaf
    if source is not None:
        try:
            leaf.size = os.path.getsize(source)
        except OSError as e:
            raise MkdiscError("cannot read '%s': %s" % (source, e.strerror))
    else:
        leaf.size = len(data)


def add_tree(root, host_dir):
    if not os.path.isdir(host_dir):
        raise MkdiscError("'%s' is not a directory" % host_dir)
    for dirpath, dirnames, filenames in os.walk(host_dir):
        dirnames.sort()
        rel = os.path.relpath(dirpath, host_dir)
        for fn in sorted(filenames):
            disc = fn if rel == "." else rel + "/" + fn
            add_path(root, disc, source=os.path.join(dirpath, fn))


def directories_in_path_table_order(root):
    """Breadth first, children by name: the order of the path table."""
    order = [root]
    i = 0
    while i < len(order):
        d = order[i]
        for name in sorted(d.children):
            c = d.children[name]
            if c.is_dir:
                order.append(c)
        i += 1
    for n, d in enumerate(order, 1):
        d.number = n
    return order


def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def dir_record(ident, lba, size, is_dir):
    n = len(ident)
    length = 33 + n + (1 - n % 2)   # records have even length
    r = bytearray(length)
    r[0] = length
    r[2:10] = both32(lba)
    r[10:18] = both32(size)
    r[18:25] = DIR_DATE
    r[25] = 2 if is_dir else 0
    r[28:32] = both16(1)
    r[32] = n
    r[33:33 + n] = ident
    return bytes(r)


def directory_records(d):
    recs = [(b"\x00", d), (b"\x01", d.parent or d)]
    for name in sorted(d.children):
        c = d.children[name]
        recs.append((c.identifier(), c))
    return recs


def directory_bytes(d):
    """The directory's extent; records never cross a sector boundary."""
    out = bytearray()
    for ident, node in directory_records(d):
        r = dir_record(ident, node.lba, node.size, node.is_dir)
        room = SECTOR_DATA - len(out) % SECTOR_DATA
        if len(r) > room:
            out += bytes(room)
        out += r
    if len(out) % SECTOR_DATA:
        out += bytes(SECTOR_DATA - len(out) % SECTOR_DATA)
    return bytes(out)


def path_table(dirs, big_endian):
    out = bytearray()
    fmt32, fmt16 = (">I", ">H") if big_endian else ("<I", "<H")
    for d in dirs:
        ident = b"\x00" if d.parent is None else d.name.encode("ascii")
        out += bytes([len(ident), 0])
        out += struct.pack(fmt32, d.lba)
        out += struct.pack(fmt16, (d.parent or d).number)
        out += ident
        if len(ident) % 2:
            out += b"\x00"
    return bytes(out)


def sectors_for(size):
    return max(1, (size + SECTOR_DATA - 1) // SECTOR_DATA)


def text_field(text, length):
    b = text.encode("ascii")
    if len(b) > length:
        raise MkdiscError("'%s' is longer than %d characters" % (text, length))
    return b + b" " * (length - len(b))


def primary_volume_descriptor(volume_id, total, pt_size, l_lba, m_lba, root):
    v = bytearray(SECTOR_DATA)
    v[0] = 1
    v[1:6] = b"CD001"
    v[6] = 1
    v[8:40] = text_field("PLAYSTATION", 32)
    v[40:72] = text_field(volume_id, 32)
    v[80:88] = both32(total)
    v[120:124] = both16(1)
    v[124:128] = both16(1)
    v[128:132] = both16(SECTOR_DATA)
    v[132:140] = both32(pt_size)
    struct.pack_into("<I", v, 140, l_lba)
    struct.pack_into(">I", v, 148, m_lba)
    v[156:190] = dir_record(b"\x00", root.lba, root.size, True)
    v[190:318] = text_field("", 128)                    # volume set
    v[318:446] = text_field("KORVANTEL", 128)           # publisher
    v[446:574] = text_field("KORVANTEL MKDISC", 128)    # data preparer
    v[574:702] = text_field("PLAYSTATION", 128)         # application
    v[702:813] = text_field("", 111)                    # copyright, abstract, bibliography
    v[813:830] = VOL_DATE
    v[830:847] = VOL_DATE
    v[847:864] = VOL_DATE_NONE
    v[864:881] = VOL_DATE
    v[881] = 1
    return bytes(v)


def terminator():
    v = bytearray(SECTOR_DATA)
    v[0] = 255
    v[1:6] = b"CD001"
    v[6] = 1
    return bytes(v)


def layout(root):
    """Assigns extents; returns (dirs, files, pt_size, l_lba, m_lba, total)."""
    dirs = directories_in_path_table_order(root)
    pt_size = len(path_table(dirs, False))
    pt_sectors = sectors_for(pt_size)
    l_lba = 18
    m_lba = l_lba + pt_sectors
    lba = m_lba + pt_sectors
    for d in dirs:  # extents do not change a directory's size
        d.size = len(directory_bytes(d))
        d.lba = lba
        lba += d.size // SECTOR_DATA
    files = []
    for d in dirs:
        for name in sorted(d.children):
            c = d.children[name]
            if not c.is_dir:
                c.lba = lba
                lba += sectors_for(c.size)
                files.append(c)
    return dirs, files, pt_size, l_lba, m_lba, lba


def file_chunks(node):
    """The file's contents in 2,048-byte sectors (the last one zero-padded)."""
    if node.data is not None:
        data = node.data
        for off in range(0, max(len(data), 1), SECTOR_DATA):
            chunk = data[off:off + SECTOR_DATA]
            yield chunk + bytes(SECTOR_DATA - len(chunk))
        return
    remaining = node.size
    with open(node.source, "rb") as f:
        while True:
            chunk = f.read(SECTOR_DATA)
            if len(chunk) > remaining:
                chunk = chunk[:remaining]
            remaining -= len(chunk)
            if not chunk:
                break
            yield chunk + bytes(SECTOR_DATA - len(chunk))
            if remaining == 0:
                break
    if remaining:
        raise MkdiscError("'%s' changed size while being read" % node.source)
    if node.size == 0:
        yield bytes(SECTOR_DATA)


def iso_sectors(root, volume_id):
    """Yields (2,048-byte data, submode) for every sector of the file system."""
    dirs, files, pt_size, l_lba, m_lba, total = layout(root)
    if total > MAX_SECTORS:
        raise MkdiscError("file system needs %d sectors, more than a disc holds" % total)
    for _ in range(16):
        yield bytes(SECTOR_DATA), SM_DATA
    yield primary_volume_descriptor(volume_id, total, pt_size, l_lba, m_lba, root), SM_DATA | SM_EOR
    yield terminator(), SM_DATA | SM_EOR | SM_EOF
    for table in (path_table(dirs, False), path_table(dirs, True)):
        padded = table + bytes(sectors_for(pt_size) * SECTOR_DATA - len(table))
        for off in range(0, len(padded), SECTOR_DATA):
            yield padded[off:off + SECTOR_DATA], SM_DATA
    for d in dirs:
        ext = directory_bytes(d)
        n = len(ext) // SECTOR_DATA
        for i in range(n):
            last = i == n - 1
            yield ext[i * SECTOR_DATA:(i + 1) * SECTOR_DATA], \
                SM_DATA | ((SM_EOR | SM_EOF) if last else 0)
    for node in files:
        n = sectors_for(node.size)
        for i, chunk in enumerate(file_chunks(node)):
            yield chunk, SM_DATA | ((SM_EOR | SM_EOF) if i == n - 1 else 0)


def cue_time(frames):
    return "%02d:%02d:%02d" % (frames // (60 * 75), (frames // 75) % 60, frames % 75)


def write_disc(root, volume_id, audio, out_bin, out_cues, out_iso):
    tmp_bin = out_bin + ".tmp"
    tmp_iso = out_iso + ".tmp" if out_iso else None
    tmp_cues = [c + ".tmp" for c in out_cues]
    tracks = []   # (number, type, index0 or None, index1) in frames from the file start
    try:
        iso_file = open(tmp_iso, "wb") if tmp_iso else None
        try:
            with open(tmp_bin, "wb") as f:
                lba = 0
                for data, submode in iso_sectors(root, volume_id):
                    f.write(mode2_form1_sector(lba, data, submode))
                    if iso_file:
                        iso_file.write(data)
                    lba += 1
                tracks.append((1, "MODE2/2352", None, 0))
                data_sectors = lba
                for i, pcm in enumerate(audio):
                    index0 = lba
                    f.write(bytes(PREGAP * SECTOR_RAW))
                    lba += PREGAP
                    index1 = lba
                    with open(pcm, "rb") as src:
                        size = 0
                        while True:
                            chunk = src.read(SECTOR_RAW * 64)
                            if not chunk:
                                break
                            f.write(chunk)
                            size += len(chunk)
                    if size == 0:
                        raise MkdiscError("audio file '%s' is empty" % pcm)
                    if size % 4:
                        raise MkdiscError("audio file '%s' is not whole 16-bit stereo samples "
                                          "(%d bytes)" % (pcm, size))
                    pad = (-size) % SECTOR_RAW
                    f.write(bytes(pad))
                    lba += (size + pad) // SECTOR_RAW
                    if lba > MAX_SECTORS:
                        raise MkdiscError("image needs %d sectors, more than a disc holds" % lba)
                    tracks.append((i + 2, "AUDIO", index0, index1))
        finally:
            if iso_file:
                iso_file.close()
        sheet = 'FILE "%s" BINARY\n' % os.path.basename(out_bin)
        for number, kind, index0, index1 in tracks:
            sheet += "  TRACK %02d %s\n" % (number, kind)
            if index0 is not None:
                sheet += "    INDEX 00 %s\n" % cue_time(index0)
            sheet += "    INDEX 01 %s\n" % cue_time(index1)
        for out_cue, tmp_cue in zip(out_cues, tmp_cues):
            if os.path.dirname(os.path.abspath(out_cue)) != os.path.dirname(os.path.abspath(out_bin)):
                raise MkdiscError("cue sheet '%s' must be in the folder of the image" % out_cue)
            with open(tmp_cue, "w", newline="\n") as c:
                c.write(sheet)
        os.replace(tmp_bin, out_bin)
        for out_cue, tmp_cue in zip(out_cues, tmp_cues):
            os.replace(tmp_cue, out_cue)
        if tmp_iso:
            os.replace(tmp_iso, out_iso)
    except BaseException:
        for t in [tmp_bin, tmp_iso] + tmp_cues:
            if t and os.path.exists(t):
                os.remove(t)
        raise
    return data_sectors, lba, len(tracks)


def main(argv):
    ap = argparse.ArgumentParser(description="Build a raw Mode 2 disc image with a cue sheet.")
    ap.add_argument("--root", help="folder whose contents go on the disc")
    ap.add_argument("--file", action="append", default=[], help="PATH[=DISC/NAME]")
    ap.add_argument("--boot", help="executable to boot (PSX.EXE plus SYSTEM.CNF)")
    ap.add_argument("--boot-name", default="PSX.EXE", help="disc name of the boot executable")
    ap.add_argument("--audio", action="append", default=[], help="raw PCM for a CD-DA track")
    ap.add_argument("--volume", default="KORVANTEL", help="volume identifier")
    ap.add_argument("--iso", help="also write a plain 2,048-byte-sector ISO image")
    ap.add_argument("--cue", action="append", default=[],
                    help="cue sheet to write (default: next to the image)")
    ap.add_argument("-o", "--output", required=True, help="raw image to write (.bin)")
    try:
        args = ap.parse_args(argv)
    except SystemExit as e:
        return 2 if e.code else 0

    try:
        volume = args.volume.upper()
        if len(volume) > 32 or not re.match(r"^[A-Z0-9_ ]*$", volume):
            raise MkdiscError("volume identifier '%s' must be A-Z, 0-9, _ or blanks, "
                              "at most 32 characters" % args.volume)
        root = Node("", True)
        if args.root:
            add_tree(root, args.root)
        for spec in args.file:
            path, sep, disc = spec.partition("=")
            add_path(root, disc if sep else os.path.basename(path), source=path)
        if args.boot:
            boot = iso_name(args.boot_name, False)
            add_path(root, boot, source=args.boot)
            cnf = SYSTEM_CNF_TEMPLATE.format(name=boot).encode("ascii")
            add_path(root, "SYSTEM.CNF", data=cnf)
        for pcm in args.audio:
            if not os.path.isfile(pcm):
                raise MkdiscError("audio file '%s' does not exist" % pcm)
        if not root.children:
            print("mkdisc: warning: the disc has no files", file=sys.stderr)
        out_bin = args.output
        out_cues = args.cue or [os.path.splitext(out_bin)[0] + ".cue"]
        data_sectors, total, ntracks = write_disc(root, volume, args.audio, out_bin, out_cues, args.iso)
        print("mkdisc: %s: %d data sectors, %d sectors in %d track(s); %s"
              % (out_bin, data_sectors, total, ntracks, ", ".join(out_cues)), file=sys.stderr)
    except MkdiscError as e:
        print("mkdisc: error: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("mkdisc: error: %s: %s" % (e.filename or "", e.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
