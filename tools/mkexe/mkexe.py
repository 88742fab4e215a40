#!/usr/bin/env python3
"""Write a PS-X EXE (the console's executable format) from a MIPS ELF file or
from a flat binary with its addresses.

A PS-X EXE is a 2048-byte header followed by the image that the loader
copies to main RAM:

  0x000  "PS-X EXE"
  0x010  entry point           0x014  initial gp
  0x018  load address          0x01C  image size (multiple of 2048)
  0x020  data address / size (unused, zero)
  0x028  BSS address           0x02C  BSS size
  0x030  stack base            0x034  stack size
  0x04C  region / identification text
  0x7E0  optional analysis-bound marker "KRVNGRD1" and its bound (0x7E8)

The file is exactly 2048 + image size bytes long. The image is padded with
zeros to a whole number of 2048-byte sectors, as a disc loader reads it.

Usage:
  mkexe.py IN.elf -o OUT.exe
  mkexe.py --bin IN.bin --load 0x80010000 [--entry ADDR] [--gp ADDR]
           [--bss ADDR:SIZE] -o OUT.exe
Options for both: --stack ADDR (default 0x801FFF00), --text TEXT,
--analysis-bound BYTES.
"""

import argparse
import os
import struct
import sys

HEADER_SIZE = 2048
SECTOR = 2048
RAM_WINDOW = 0x800000
DEFAULT_STACK = 0x801FFF00
DEFAULT_TEXT = "korvantel test program"
GUARD_MAGIC = b"KRVNGRD1"


class MkexeError(Exception):
    pass


def segment_name(addr):
    """Main-RAM segment of an address (KUSEG, KSEG0, KSEG1) or None."""
    if addr & 0x1FFFFFFF >= RAM_WINDOW:
        return None
    return {0: "KUSEG", 4: "KSEG0", 5: "KSEG1"}.get(addr >> 29)


# --------------------------------------------------------------------------
# ELF32 little-endian reader (just what a statically linked program needs)

PT_LOAD = 1
SHT_SYMTAB = 2
EM_MIPS = 8


def read_elf(data):
    """Returns (entry, segments, symbols): segments are (vaddr, bytes, memsz)
    of every PT_LOAD with a non-zero memory size; symbols maps name -> value."""
    if len(data) < 52 or data[:4] != b"\x7fELF":
        raise MkexeError("not an ELF file")
    if data[4] != 1 or data[5] != 1:
        raise MkexeError("not a 32-bit little-endian ELF file")
    (e_type, e_machine, _ver, e_entry, e_phoff, e_shoff, _flags, _ehsize,
     e_phentsize, e_phnum, e_shentsize, e_shnum, _shstrndx) = struct.unpack_from(
         "<HHIIIIIHHHHHH", data, 16)
    if e_machine != EM_MIPS:
        raise MkexeError("ELF file is not for MIPS (machine %d)" % e_machine)
    if e_type != 2:
        raise MkexeError("ELF file is not an executable (type %d)" % e_type)

    def need(off, size, what):
        if off < 0 or size < 0 or off + size > len(data):
            raise MkexeError("ELF file truncated (%s)" % what)

    segments = []
    if e_phnum and e_phentsize < 32:
        raise MkexeError("bad ELF program header size %d" % e_phentsize)
    for i in range(e_phnum):
        off = e_phoff + i * e_phentsize
        need(off, 32, "program headers")
        p_type, p_offset, p_vaddr, _paddr, p_filesz, p_memsz, _fl, _al = \
            struct.unpack_from("<IIIIIIII", data, off)
        if p_type != PT_LOAD or p_memsz == 0:
            continue
        if p_filesz > p_memsz:
            raise MkexeError("ELF segment at 0x%08X has file size above memory size" % p_vaddr)
        need(p_offset, p_filesz, "segment contents")
        segments.append((p_vaddr, data[p_offset:p_offset + p_filesz], p_memsz))

    symbols = {}
    if e_shnum and e_shentsize >= 40:
        sections = []
        for i in range(e_shnum):
            off = e_shoff + i * e_shentsize
            need(off, 40, "section headers")
            sections.append(struct.unpack_from("<IIIIIIIIII", data, off))
        for sh in sections:
            if sh[1] != SHT_SYMTAB or sh[6] >= len(sections):
                continue
            strtab = sections[sh[6]]
            str_off, str_size = strtab[4], strtab[5]
            need(str_off, str_size, "string table")
            need(sh[4], sh[5], "symbol table")
            for s in range(sh[4], sh[4] + sh[5] - 15, 16):
                st_name, st_value = struct.unpack_from("<II", data, s)
                if st_name >= str_size:
                    continue
                end = data.find(b"\0", str_off + st_name, str_off + str_size)
                if end < 0:
                    continue
                name = data[str_off + st_name:end].decode("ascii", "replace")
                if name:
                    symbols[name] = st_value
    return e_entry, segments, symbols


def image_from_elf(data):
    """Flattens the loaded segments: returns (load, image, entry, gp, bss_addr, bss_size)."""
    entry, segments, symbols = read_elf(data)
    loaded = [s for s in segments if len(s[1]) > 0]
    if not loaded:
        raise MkexeError("ELF file has no loaded contents")
    load = min(s[0] for s in loaded)
    end = max(s[0] + len(s[1]) for s in loaded)
    if end - load > RAM_WINDOW:
        raise MkexeError("loaded contents span 0x%X bytes, more than main RAM" % (end - load))
    image = bytearray(end - load)
    for vaddr, contents, _memsz in loaded:
        image[vaddr - load:vaddr - load + len(contents)] = contents

    # Zero-initialised memory: whatever the segments reserve beyond their
    # file contents, after the end of the image.
    bss_lo, bss_hi = None, None
    for vaddr, contents, memsz in segments:
        lo, hi = vaddr + len(contents), vaddr + memsz
        if hi <= lo:
            continue
        bss_lo = lo if bss_lo is None else min(bss_lo, lo)
        bss_hi = hi if bss_hi is None else max(bss_hi, hi)
    bss_addr = bss_lo or 0
    bss_size = (bss_hi - bss_lo) if bss_lo is not None else 0
    gp = symbols.get("_gp", 0)
    return load, bytes(image), entry, gp, bss_addr, bss_size


def build_exe(load, image, entry, gp, bss_addr, bss_size, stack, text, analysis_bound):
    """Returns the PS-X EXE bytes, or raises MkexeError when the loader would
    refuse the result. Warnings go to stderr."""
    if not image:
        raise MkexeError("empty image")
    seg = segment_name(load)
    if seg is None:
        raise MkexeError("load address 0x%08X is not in main RAM (KUSEG, KSEG0 or KSEG1)" % load)
    size = (len(image) + SECTOR - 1) // SECTOR * SECTOR
    if (load & 0x1FFFFFFF) + size > RAM_WINDOW:
        raise MkexeError("image 0x%08X-0x%08X runs past the end of main RAM" % (load, load + size))
    entry_seg = segment_name(entry)
    if entry_seg is None:
        raise MkexeError("entry point 0x%08X is not in main RAM" % entry)
    if entry_seg != seg:
        raise MkexeError("entry point 0x%08X (%s) and load address 0x%08X (%s) are in different segments"
                         % (entry, entry_seg, load, seg))
    if entry < load or entry >= load + len(image):
        print("mkexe: warning: entry point 0x%08X is outside the image [0x%08X, 0x%08X)"
              % (entry, load, load + len(image)), file=sys.stderr)
    payload = image + bytes(size - len(image))
    if bss_size:
        if bss_addr + bss_size > 0xFFFFFFFF:
            raise MkexeError("BSS 0x%08X+0x%X wraps the address space" % (bss_addr, bss_size))
        bss_off = bss_addr & 0x1FFFFFFF
        load_off = load & 0x1FFFFFFF
        if bss_off < load_off + size:
            if bss_off < load_off:
                raise MkexeError("BSS 0x%08X begins before the image at 0x%08X" % (bss_addr, load))
            if any(payload[bss_off - load_off:]):
                raise MkexeError("BSS 0x%08X overlaps non-zero image bytes" % bss_addr)

    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIIIIIIIII", header, 0x10,
                     entry, gp, load, size, 0, 0, bss_addr, bss_size, stack, 0)
    region = text.encode("ascii")
    if len(region) > 0x7E0 - 0x4C - 1:
        raise MkexeError("identification text too long")
    header[0x4C:0x4C + len(region)] = region
    if analysis_bound:
        if analysis_bound % 4 or analysis_bound > 4096 or size < analysis_bound + 4:
            raise MkexeError("analysis bound 0x%X must be a multiple of 4, at most 4096 "
                             "and leave 4 bytes of image after it" % analysis_bound)
        header[0x7E0:0x7E8] = GUARD_MAGIC
        struct.pack_into("<I", header, 0x7E8, analysis_bound)
    return bytes(header) + payload


def parse_int(text):
    return int(text, 0)


def main(argv):
    ap = argparse.ArgumentParser(description="Write a PS-X EXE from an ELF file or a flat binary.")
    ap.add_argument("elf", nargs="?", help="statically linked MIPS ELF executable")
    ap.add_argument("--bin", help="flat binary to wrap instead of an ELF file")
    ap.add_argument("--load", type=parse_int, help="load address of the flat binary")
    ap.add_argument("--entry", type=parse_int, help="entry point (default: ELF entry or load address)")
    ap.add_argument("--gp", type=parse_int, help="initial gp (default: the ELF's _gp or 0)")
    ap.add_argument("--bss", help="BSS as ADDR:SIZE (flat binaries)")
    ap.add_argument("--stack", type=parse_int, default=DEFAULT_STACK, help="stack base")
    ap.add_argument("--text", default=DEFAULT_TEXT, help="identification text in the header")
    ap.add_argument("--analysis-bound", type=parse_int, default=0,
                    help="write the analysis-bound marker with this many bytes")
    ap.add_argument("-o", "--output", required=True, help="PS-X EXE to write")
    try:
        args = ap.parse_args(argv)
    except SystemExit as e:
        return 2 if e.code else 0

    try:
        if (args.elf is None) == (args.bin is None):
            raise MkexeError("give either an ELF file or --bin")
        if args.bin is not None:
            if args.load is None:
                raise MkexeError("--bin needs --load")
            with open(args.bin, "rb") as f:
                image = f.read()
            load = args.load
            entry = args.entry if args.entry is not None else load
            gp = args.gp or 0
            bss_addr = bss_size = 0
            if args.bss:
                a, _, s = args.bss.partition(":")
                bss_addr, bss_size = parse_int(a), parse_int(s)
        else:
            with open(args.elf, "rb") as f:
                data = f.read()
            load, image, entry, gp, bss_addr, bss_size = image_from_elf(data)
            if args.entry is not None:
                entry = args.entry
            if args.gp is not None:
                gp = args.gp
        for name, v in (("load", load), ("entry", entry), ("gp", gp), ("stack", args.stack),
                        ("bss address", bss_addr), ("bss size", bss_size)):
            if not 0 <= v <= 0xFFFFFFFF:
                raise MkexeError("%s 0x%X does not fit in 32 bits" % (name, v))
        exe = build_exe(load, image, entry, gp, bss_addr, bss_size, args.stack,
                        args.text, args.analysis_bound)
        tmp = args.output + ".tmp"
        with open(tmp, "wb") as f:
            f.write(exe)
        os.replace(tmp, args.output)
    except (MkexeError, OSError, ValueError) as e:
        print("mkexe: error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
