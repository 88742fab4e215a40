#!/usr/bin/env python3
"""Ahead-of-time translator of R3000A (MIPS I) guest code into C++.

Reads a PS-X EXE (game variant) or a 512 KiB ROM image (BIOS variant),
finds the guest functions by following control flow from the entry point,
the exception vectors, every call target and the given seeds, and writes
one host function per guest function in the resume-key form the runtime
expects, together with the dispatch tables.

Output (in --out):
  <name>_decls.h          declarations of every generated function
  <name>_full_NN.cpp      the translated functions (--files of them)
  <name>_dispatch.cpp     dispatch tables (and, for a ROM, the backend)

The output only depends on the input bytes and the options: functions,
rows and files are emitted in address order.
"""

import argparse
import bisect
import hashlib
import os
import re
import shutil
import stat
import struct
import sys
import tempfile
import zlib

PHYS = 0x1FFFFFFF


def phys(a):
    return a & PHYS


# --------------------------------------------------------------------------
# Decoding


class Insn:
    __slots__ = ("addr", "word", "op", "rs", "rt", "rd", "sa", "funct", "imm", "simm", "kind", "target")

    def __init__(self, addr, word):
        self.addr = addr
        self.word = word
        self.op = word >> 26
        self.rs = (word >> 21) & 31
        self.rt = (word >> 16) & 31
        self.rd = (word >> 11) & 31
        self.sa = (word >> 6) & 31
        self.funct = word & 63
        self.imm = word & 0xFFFF
        self.simm = self.imm - 0x10000 if self.imm & 0x8000 else self.imm
        self.kind, self.target = classify(self)


# kinds: "op" (plain), "br" (conditional branch), "bral" (branch and link),
# "j", "jal", "jr", "jalr", "bad" (not an instruction we translate)
SPECIAL_OK = {0, 2, 3, 4, 6, 7, 8, 9, 12, 13, 16, 17, 18, 19, 24, 25, 26, 27,
              32, 33, 34, 35, 36, 37, 38, 39, 42, 43}
PRIMARY_OK = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18,
              32, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43, 46, 50, 58}


def classify(i):
    op = i.op
    if op == 0:
        if i.funct not in SPECIAL_OK:
            return "bad", None
        if i.funct == 8:
            return "jr", None
        if i.funct == 9:
            return "jalr", None
        return "op", None
    if op == 1:
        if i.rt in (0, 1):
            return "br", (i.addr + 4 + (i.simm << 2)) & 0xFFFFFFFF
        if i.rt in (16, 17):
            return "bral", (i.addr + 4 + (i.simm << 2)) & 0xFFFFFFFF
        return "bad", None
    if op not in PRIMARY_OK:
        return "bad", None
    if op in (2, 3):
        t = ((i.addr + 4) & 0xF0000000) | ((i.word & 0x3FFFFFF) << 2)
        return ("j" if op == 2 else "jal"), t
    if op in (4, 5, 6, 7):
        return "br", (i.addr + 4 + (i.simm << 2)) & 0xFFFFFFFF
    if op == 16:
        if i.rs in (0, 2, 4, 6):
            return "op", None
        if i.rs & 16:  # RFE, or a command that does nothing
            return "op", None
        return "bad", None
    if op == 18:
        if i.word & (1 << 25):
            return "op", None
        if i.rs in (0, 2, 4, 6):
            return "op", None
        return "bad", None
    return "op", None


TRANSFERS = ("br", "bral", "j", "jal", "jr", "jalr")
SEG_LOADS = (32, 33, 35, 36, 37)  # LB, LH, LW, LBU, LHU
GAME_ALIGNED = (33, 35, 37, 41, 43)  # LH, LW, LHU, SH, SW: address errors in game code
SEG_STORES = (40, 41, 43)  # SB, SH, SW


def reg_mask(i):
    """Bit n set for each general register the instruction names."""
    op = i.op
    b = lambda *rs: sum(1 << r for r in set(rs))
    if op == 0:
        f = i.funct
        if f in (0, 2, 3):
            return b(i.rt, i.rd)
        if f in (4, 6, 7):
            return b(i.rs, i.rt, i.rd)
        if f in (8, 9):
            return b(i.rs, i.rd)
        if f in (12, 13):
            return 0
        if f in (16, 18):
            return b(i.rd)
        if f in (17, 19):
            return b(i.rs)
        if f in (24, 25, 26, 27):
            return b(i.rs, i.rt)
        return b(i.rs, i.rt, i.rd)
    if op == 1:
        return b(i.rs, 31) if i.rt in (16, 17) else b(i.rs)
    if op == 2:
        return 0
    if op == 3:
        return b(31)
    if op in (4, 5):
        return b(i.rs, i.rt)
    if op in (6, 7):
        return b(i.rs)
    if op == 15:
        return b(i.rt)
    if 8 <= op <= 14:
        return b(i.rs, i.rt)
    if op in (16, 18):
        return 0
    if op in (32, 33, 34, 35, 36, 37, 38, 50):
        return b(i.rs)  # loads name the base only
    if op in (40, 41, 42, 43, 46):
        return b(i.rs, i.rt)
    if op == 58:
        return b(i.rs)
    return 0


# --------------------------------------------------------------------------
# Input images


class Image:
    """Guest bytes mapped at a physical base; addresses in run form.

    A ROM image may also hold code that the BIOS copies to RAM and runs
    there (views): the kernel copy runs at physical RAM addresses, the shell
    copy at KSEG0 RAM addresses. Their resume keys stay the KSEG1 addresses
    of the same instructions in the ROM."""

    def __init__(self, data, base_phys, bios):
        self.data = data
        self.base = base_phys
        self.bios = bios
        self.kernel = None  # (ram phys start, rom offset, length)
        self.shell = None
        self._insns = {}

    def _view(self, p):
        for kind, v in (("kernel", self.kernel), ("shell", self.shell)):
            if v and v[0] <= p < v[0] + v[2]:
                return kind, v
        return None, None

    def run_form(self, a):
        if not self.bios:
            return phys(a)
        p = phys(a)
        kind, _v = self._view(p)
        if kind == "kernel":
            return p
        if kind == "shell":
            return p | 0x80000000
        return p | 0xA0000000

    def rom_offset(self, a):
        p = phys(a)
        kind, v = self._view(p)
        if kind:
            return v[1] + p - v[0]
        return p - self.base

    def resume_key(self, a):
        """Key of a resume point inside the function switch."""
        if not self.bios:
            return phys(a)
        return (self.base + self.rom_offset(a)) | 0xA0000000

    def table_key(self, a):
        """Key of a row in the dispatch table (physical)."""
        if not self.bios:
            return phys(a)
        kind, _v = self._view(phys(a))
        if kind == "kernel":
            return phys(a)
        return self.base + self.rom_offset(a)

    def in_rom(self, a):
        return self.bios and self._view(phys(a))[0] is None

    def contains(self, a):
        o = self.rom_offset(a)
        return 0 <= o and o + 4 <= len(self.data)

    def word(self, a):
        return struct.unpack_from("<I", self.data, self.rom_offset(a))[0]

    def insn(self, a):
        """The instruction at a (run form), or None; decoded once."""
        try:
            return self._insns[a]
        except KeyError:
            pass
        i = None
        if not (a & 3 or a != self.run_form(a) or not self.contains(a)):
            i = Insn(a, self.word(a))
        self._insns[a] = i
        return i


# Main RAM: the console's 2 MiB, or 8 MiB for a game run with the 8 MB RAM
# package (--ram 8).
RAM_BYTES = {2: 0x200000, 8: 0x800000}
ROM_BYTES = 0x80000


def shown(path):
    """A file name as one printable line (for messages)."""
    out = []
    for b in os.fsencode(path):
        out.append(chr(b) if 32 <= b < 127 and b != 0x5C else "\\x%02x" % b)
    return "".join(out)


def open_input(path):
    """A regular file opened for reading, and its size. Anything else (a
    missing file, a folder, a device, a FIFO, a name that is not UTF-8, which
    the generated sources and the program's game.toml cannot name) stops
    with one line."""
    try:
        os.fsencode(path).decode("utf-8")
    except UnicodeDecodeError:
        raise SystemExit("codegen: %s: the file name is not UTF-8" % shown(path))
    try:
        # (not blocking: a FIFO without a writer must not hang the open)
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        raise SystemExit("codegen: cannot open %s: %s" % (shown(path), e.strerror))
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        raise SystemExit("codegen: %s is not a regular file" % shown(path))
    return os.fdopen(fd, "rb"), st.st_size


def read_input(path, limit=None):
    """The bytes of a regular file (see open_input); limit: the largest size
    taken, beyond which it stops with one line."""
    f, size = open_input(path)
    with f:
        if limit is not None and size > limit:
            raise SystemExit("codegen: %s holds %d bytes, more than %d" % (shown(path), size, limit))
        d = f.read(size + 1 if limit is None else limit + 1)
    if limit is not None and len(d) > limit:
        raise SystemExit("codegen: %s holds more than %d bytes" % (shown(path), limit))
    return d


def exe_header(path, ram_mib=2):
    """(file, header) of a PS-X EXE whose text fits in RAM; stops with one
    line otherwise. The file is left at the start of the text."""
    f, _size = open_input(path)
    try:
        head = f.read(0x800)
        if len(head) < 0x800 or head[:8] != b"PS-X EXE":
            raise SystemExit("codegen: %s is not a PS-X EXE" % shown(path))
        _pc0, _gp, t_addr, t_size = struct.unpack_from("<IIII", head, 0x10)
        ram = RAM_BYTES[ram_mib]
        p = phys(t_addr)
        if t_addr >> 29 not in (0, 4, 5) or p >= ram:
            raise SystemExit("codegen: %s: the load address 0x%08X is not in the %d MiB of RAM"
                             % (shown(path), t_addr, ram_mib))
        if t_size > ram - p:
            raise SystemExit("codegen: %s: the text (%d bytes at 0x%08X) does not fit in the %d MiB of RAM "
                             "(%d bytes from there)" % (shown(path), t_size, t_addr, ram_mib, ram - p))
    except BaseException:
        f.close()
        raise
    return f, head


def load_exe(path, ram_mib=2):
    """The text of a PS-X EXE (zeros past the end of a short file) and its
    entry; the image also keeps the file's SHA-256 and its entry field."""
    f, head = exe_header(path, ram_mib)
    with f:
        pc0, _gp, t_addr, t_size = struct.unpack_from("<IIII", head, 0x10)
        body = f.read(t_size)
        h = hashlib.sha256(head)
        h.update(body)
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            h.update(chunk)
    if len(body) < t_size:
        body = body + bytes(t_size - len(body))
    img = Image(body, phys(t_addr), False)
    img.file_sha256 = h.hexdigest()
    img.pc0 = pc0
    return img, phys(pc0)


def load_rom(path):
    f, size = open_input(path)
    with f:
        d = f.read(ROM_BYTES + 1)
    if len(d) == 0 or len(d) > ROM_BYTES:
        raise SystemExit("codegen: %s: a ROM image holds 1..524288 bytes" % shown(path))
    return Image(d, 0x1FC00000, True), 0xBFC00000


def elf_function_symbols(path):
    """Addresses of the STT_FUNC symbols of a 32-bit little-endian ELF."""
    d = read_input(path)
    if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
        raise SystemExit("codegen: %s is not a 32-bit little-endian ELF" % shown(path))
    shoff, = struct.unpack_from("<I", d, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", d, 0x2E)
    out = set()
    for k in range(shnum):
        sh = shoff + k * shentsize
        if sh + 40 > len(d):
            break
        _name, stype, _fl, _addr, off, size, _link, _info, _al, entsize = struct.unpack_from("<IIIIIIIIII", d, sh)
        if stype != 2 or entsize < 16:
            continue
        for s in range(off, min(off + size, len(d)) - 15, entsize):
            _nm, value, _sz, info, _other, shndx = struct.unpack_from("<IIIBBH", d, s)
            if info & 15 == 2 and shndx != 0 and value:
                out.add(value)
    return sorted(out)


def elf_symbol_address(path, name):
    """Value of the defined symbol called name in a 32-bit little-endian ELF, or None."""
    sym = elf_symbol(path, name)
    return None if sym is None else sym[0]


def elf_symbol(path, name):
    """(value, size) of the defined symbol called name in a 32-bit
    little-endian ELF, or None."""
    d = read_input(path)
    if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
        raise SystemExit("codegen: %s is not a 32-bit little-endian ELF" % shown(path))
    shoff, = struct.unpack_from("<I", d, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", d, 0x2E)
    want = name.encode()

    def section(k):
        sh = shoff + k * shentsize
        if k >= shnum or shentsize < 40 or sh + 40 > len(d):
            return None
        return struct.unpack_from("<IIIIIIIIII", d, sh)

    for k in range(shnum):
        hdr = section(k)
        if hdr is None:
            break
        _name, stype, _fl, _addr, off, size, link, _info, _al, entsize = hdr
        if stype != 2 or entsize < 16:
            continue
        strtab = section(link)
        if strtab is None:
            continue
        str_off, str_size = strtab[4], strtab[5]
        for s in range(off, min(off + size, len(d)) - 15, entsize):
            nm, value, sz, _info2, _other, shndx = struct.unpack_from("<IIIBBH", d, s)
            if shndx == 0 or nm >= str_size:
                continue
            a = str_off + nm
            end = d.find(b"\0", a, str_off + str_size)
            if end >= 0 and d[a:end] == want:
                return value, sz
    return None


def elf_lookup(opt, name, elfs):
    """(value, size) of symbol name in the --elf files; stops when absent."""
    for e in elfs:
        v = elf_symbol(e, name)
        if v is not None:
            return v
    raise SystemExit("codegen: --%s: no symbol %s in the --elf files" % (opt, name))


def copy_view(opt, value, elfs, rom_base):
    """A --kernel/--shell value: RAM:ROMOFFSET:LENGTH in hex, or @NAME for the
    linker symbols NAME_start, NAME_end (RAM range) and NAME_load (ROM copy)."""
    if value.startswith("@"):
        start = elf_lookup(opt, value[1:] + "_start", elfs)[0]
        end = elf_lookup(opt, value[1:] + "_end", elfs)[0]
        load = elf_lookup(opt, value[1:] + "_load", elfs)[0]
        return phys(start), phys(load) - rom_base, end - start
    try:
        return tuple(int(x, 16) for x in value.split(":"))
    except ValueError:
        raise SystemExit("codegen: --%s wants RAM:ROMOFFSET:LENGTH in hex or @NAME" % opt)


def patch_range(value, elfs):
    """A --patch-range value: LO:HI in hex (physical RAM, HI exclusive), or
    @NAME for the bytes of that data symbol."""
    if value.startswith("@"):
        v, size = elf_lookup("patch-range", value[1:], elfs)
        return phys(v), phys(v) + size
    try:
        lo, hi = (int(x, 16) for x in value.split(":"))
    except ValueError:
        raise SystemExit("codegen: --patch-range wants LO:HI in hex or @NAME")
    return phys(lo), phys(hi)


def hex_value(opt, value):
    """A 32-bit hex option value; stops with one line when it is not one."""
    try:
        v = int(value, 16)
    except ValueError:
        v = -1
    if not 0 <= v <= 0xFFFFFFFF:
        raise SystemExit("codegen: --%s wants a 32-bit hex address, not %s" % (opt, shown(value)))
    return v


def anchor_address(opt, value, elfs):
    """An anchor option: a hex address, or @NAME for a symbol of the --elf files."""
    if value.startswith("@"):
        for e in elfs:
            v = elf_symbol_address(e, value[1:])
            if v is not None:
                return v
        raise SystemExit("codegen: --%s: no symbol %s in the --elf files" % (opt, value[1:]))
    try:
        return int(value, 16)
    except ValueError:
        raise SystemExit("codegen: --%s wants a hex address or @SYMBOL" % opt)


# --------------------------------------------------------------------------
# Discovery


class Function:
    def __init__(self, entry):
        self.entry = entry
        self.addrs = set()        # instruction addresses translated here
        self.starts = set()       # block starts (entry, local targets, resume points)
        self.resume = set()       # resume keys
        self.stub = False         # no code at the entry
        self.falls_into = None    # next function entered by falling off
        self.longjmp = False      # reloads ra and sp from a buffer and returns
        self.runs_into = set()    # other entries that straight-line flow reaches
        self.alias_of = None      # game: lowest entry of the shared body this entry uses
        self.members = None       # shared body: the entries it serves (sorted)
        self.left = None          # why code at the entry is left to the interpreter


def walk(img, entry, entries, calls=None):
    """Instructions of the function at entry (other entries end it)."""
    fn = Function(entry)
    first = img.insn(entry)
    if first is None or first.kind == "bad":
        fn.stub = True
        return fn
    work = [entry]
    fn.starts.add(entry)
    while work:
        a = work.pop()
        while True:
            if a in fn.addrs:
                break
            if a != entry and a in entries:
                fn.runs_into.add(a)
                break
            i = img.insn(a)
            if i is None or i.kind == "bad":
                break
            fn.addrs.add(a)
            if i.kind not in TRANSFERS:
                a += 4
                continue
            d = img.insn(a + 4)
            if d is None or d.kind in TRANSFERS or d.kind == "bad":
                # a transfer in a delay slot (or no delay slot): the code at a
                # is left to the interpreter
                fn.addrs.discard(a)
                break
            fn.addrs.add(a + 4)
            t = i.target
            if i.kind in ("br", "bral"):
                if i.kind == "bral" and calls is not None:
                    calls.add(t)
                elif img.insn(t) is not None and t not in entries:
                    work.append(t)
                a += 8
                continue
            if i.kind == "j":
                if img.insn(t) is not None and t not in entries:
                    work.append(t)
                break
            if i.kind == "jal":
                if calls is not None and img.insn(t) is not None:
                    calls.add(t)
                a += 8
                continue
            if i.kind == "jalr":
                a += 8
                continue
            break  # jr
    if not fn.addrs:
        # The entry's own transfer has a transfer in its delay slot (or no
        # delay slot in the text): no code of its own, like an entry
        # without code; the interpreter runs it.
        fn.stub = True
    return fn


def discover(img, seeds):
    entries = set(s for s in seeds)
    pending = sorted(entries)
    while pending:
        calls = set()
        for e in pending:
            walk(img, e, entries, calls)
        pending = sorted(c for c in calls if c not in entries)
        entries.update(pending)
    funcs = {}
    for e in sorted(entries):
        funcs[e] = walk(img, e, entries)
    return funcs


def alias_groups(img, funcs):
    """Game code: entries whose code is shared share one body.

    An entry lies inside another function when that function runs into it
    and also has code past it, or when two functions translate the same
    instruction. Such entries form one group, translated once as a body
    that knows every member's entry; a function that merely runs off its end
    into the next entry stays separate, and so does one that only jumps
    over another. Returns {lowest entry: body Function}; each member's
    Function gets alias_of = the lowest entry."""
    entries = sorted(e for e in funcs if not funcs[e].stub)
    eset = set(entries)
    parent = {e: e for e in entries}

    def find(e):
        while parent[e] != e:
            parent[e] = parent[parent[e]]
            e = parent[e]
        return e

    def union(a, b):
        a, b = find(a), find(b)
        if a == b:
            return False
        if b < a:
            a, b = b, a
        parent[b] = a
        return True

    while True:
        groups = {}
        for e in entries:
            groups.setdefault(find(e), []).append(e)
        code = {}
        into = {}
        for root, ms in groups.items():
            if len(ms) == 1:
                code[root] = funcs[root].addrs
                into[root] = funcs[root].runs_into
            else:
                others = eset - set(ms)
                code[root], into[root] = set(), set()
                for m in ms:
                    f = walk(img, m, others)
                    code[root] |= f.addrs
                    into[root] |= f.runs_into
        merged = False
        owner = {}
        for root in sorted(code):
            for a in code[root]:
                o = owner.setdefault(a, root)
                if o != root:
                    merged |= union(o, root)
        for root in sorted(code):
            addrs = code[root]
            for e in sorted(into[root]):
                if e in eset and addrs and e < max(addrs):
                    merged |= union(e, root)
        if not merged:
            break

    bodies = {}
    for root in sorted(code):
        ms = groups[root]
        if len(ms) < 2:
            continue
        body = Function(root)
        body.addrs = set(code[root])
        body.members = ms
        body.own = {}
        others = eset - set(ms)
        for m in ms:
            funcs[m].alias_of = root
            body.own[m] = walk(img, m, others).addrs
        bodies[root] = body
    return bodies


def finish(img, funcs):
    """Block starts, resume points and fall-through successors."""
    entries = set(funcs)
    for fn in funcs.values():
        if fn.stub or fn.alias_of is not None:
            continue
        for a in sorted(fn.addrs):
            i = img.insn(a)
            if a - 4 in fn.addrs and img.insn(a - 4).kind in TRANSFERS:
                continue  # delay slot
            if i.kind in ("br", "bral"):
                fall = a + 8
                fn.resume.add(fall)
                if i.target in fn.addrs and i.kind == "br":
                    fn.resume.add(i.target)
                    fn.starts.add(i.target)
            elif i.kind == "j" and i.target in fn.addrs:
                fn.resume.add(i.target)
                fn.starts.add(i.target)
            elif i.kind in ("jal", "jalr"):
                fn.resume.add(a + 8)
        # An entry is started through its entry row, never resumed.
        for e in fn.members or (fn.entry,):
            fn.resume.discard(e)
            fn.starts.add(e)
        fn.resume = set(r for r in fn.resume if r in fn.addrs)
        fn.starts |= fn.resume
        # The guest library's longjmp: a function without calls that reloads
        # both ra and sp from its first argument's buffer before returning.
        loads = set()
        calls = False
        for a in fn.addrs:
            i = img.insn(a)
            if i.op == 35 and i.rs == 4 and i.rt in (29, 31):
                loads.add(i.rt)
            if i.kind in ("jal", "jalr", "bral"):
                calls = True
        fn.longjmp = loads == {29, 31} and not calls
        # a block also starts after every gap
        for a in fn.addrs:
            if a - 4 not in fn.addrs:
                fn.starts.add(a)


def strongly_connected(nodes, edges):
    """The strongly connected components of the graph (Tarjan's algorithm,
    without recursion), each a set of nodes."""
    index, low, on_stack = {}, {}, set()
    stack, comps = [], []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        work = [(root, iter(edges[root]))]
        while work:
            v, it = work[-1]
            pushed = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(edges[w])))
                    pushed = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if pushed:
                continue
            work.pop()
            if work:
                u = work[-1][0]
                low[u] = min(low[u], low[v])
            if low[v] == index[v]:
                comp = set()
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.add(w)
                    if w == v:
                        break
                comps.append(comp)
    return comps


# --------------------------------------------------------------------------
# Emission


def h8(a):
    return "0x%08Xu" % (a & 0xFFFFFFFF)


class Emitter:
    # Game code raises the CPU's exceptions (address errors, overflow,
    # BREAK, SYSCALL in a delay slot) as guest exceptions.
    guest_exceptions = True

    def __init__(self, img, funcs, name, ns, bios):
        self.img = img
        self.funcs = funcs
        self.name = name
        self.ns = ns
        self.bios = bios
        self.seg = None
        self.fast_jumps = {}
        self.hot = {}
        self.hot_mode = False
        self.in_slot = False

    def fname(self, entry):
        if self.bios:
            return "%s_func_%08X" % (self.name, self.img.table_key(entry))
        return "func_%08X" % phys(entry)

    def body_name(self, lowest):
        return "psx_alias_body_%08X" % phys(lowest)

    def alias_stub(self, fn, out):
        """An entry of a shared body: note the entry, run the body from it."""
        w = out.append
        w("void %s(CPUState *ctx)" % self.fname(fn.entry))
        w("{")
        w("    g_psx_last_fn_entry = %s;" % h8(phys(fn.entry)))
        w("    %s(ctx, %s);" % (self.body_name(fn.alias_of), h8(phys(fn.entry))))
        w("}")
        w("")

    def cont_name(self, entry, key):
        return "%s_func_%08X_cont_%08X" % (self.name, self.img.table_key(entry), self.img.resume_key(key))

    # ---- one instruction (not a transfer) ----
    def reg(self, n):
        """A guest register: in a loop copy its local."""
        return "hr%d" % n if self.hot_mode else "ctx->gpr[%d]" % n

    def insn(self, i, out, ind):
        R = self.reg
        a = i.addr
        op, rs, rt, rd = i.op, i.rs, i.rt, i.rd
        mask = reg_mask(i)
        step = "psx_cyc_step(ctx, 0x%Xu);" % mask
        w = self.writer(out, a)
        p = ind

        def setr(n, expr):
            if n:
                w(p + "%s = %s;" % (R(n), expr))

        if op == 0:
            f = i.funct
            if f in (12,):  # SYSCALL
                # The runtime takes the SYSCALL's own address as EPC (in a
                # delay slot its transfer's, with CAUSE.BD); when it answers
                # 1, pc holds where execution goes on (the exception vector,
                # a thread switched to) and the function ends there: in a
                # delay slot the transfer is not made.
                call = "psx_syscall_delay_slot" if self.in_slot and self.guest_exceptions else "psx_syscall"
                w(p + "psx_cyc_step(ctx, 0x0u);")
                w(p + "ctx->pc = %s;" % self.ran_at(a))
                if self.bios:
                    w(p + "if (%s(ctx, ctx->gpr[2])) goto out;" % call)
                else:
                    w(p + "if (%s(ctx, 0x%Xu)) goto out;" % (call, (i.word >> 6) & 0xFFFFF))
                w(p + "ctx->pc = 0;")
                return
            if f == 13:  # BREAK
                w(p + "psx_cyc_step(ctx, 0x0u);")
                if self.bios:
                    w(p + "psx_break(ctx, 0x%Xu, %s);" % ((i.word >> 6) & 0xFFFFF, h8(a)))
                elif self.guest_exceptions:
                    w(p + "{")
                    self.exc_leave(out, w, p + "    ", a, "psx_break_exception(ctx, 0x%Xu, %s, %d)"
                                   % ((i.word >> 6) & 0xFFFFF, self.ran_at(a), int(self.in_slot)))
                    w(p + "}")
                return
            w(p + step)
            if f == 0:
                setr(rd, "%s << %d" % (R(rt), i.sa))
            elif f == 2:
                setr(rd, "%s >> %d" % (R(rt), i.sa))
            elif f == 3:
                setr(rd, "(uint32_t)((int32_t)%s >> %d)" % (R(rt), i.sa))
            elif f == 4:
                setr(rd, "%s << (%s & 31)" % (R(rt), R(rs)))
            elif f == 6:
                setr(rd, "%s >> (%s & 31)" % (R(rt), R(rs)))
            elif f == 7:
                setr(rd, "(uint32_t)((int32_t)%s >> (%s & 31))" % (R(rt), R(rs)))
            elif f == 16:
                setr(rd, "ctx->hi")
                w(p + "psx_muldiv_stall(ctx);")
            elif f == 18:
                setr(rd, "ctx->lo")
                w(p + "psx_muldiv_stall(ctx);")
            elif f == 17:
                w(p + "ctx->hi = %s;" % R(rs))
            elif f == 19:
                w(p + "ctx->lo = %s;" % R(rs))
            elif f == 24:
                w(p + "{ const int64_t m = (int64_t)(int32_t)%s * (int32_t)%s; ctx->lo = (uint32_t)m; "
                  "ctx->hi = (uint32_t)((uint64_t)m >> 32); }" % (R(rs), R(rt)))
                w(p + "psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)%s));" % R(rs))
            elif f == 25:
                w(p + "{ const uint64_t m = (uint64_t)%s * %s; ctx->lo = (uint32_t)m; "
                  "ctx->hi = (uint32_t)(m >> 32); }" % (R(rs), R(rt)))
                w(p + "psx_muldiv_set(ctx, psx_mult_latency_u(%s));" % R(rs))
            elif f == 26:
                w(p + "psx_div(ctx, %s, %s);" % (R(rs), R(rt)))
            elif f == 27:
                w(p + "psx_divu(ctx, %s, %s);" % (R(rs), R(rt)))
            elif f in (32, 34) and (self.bios or self.guest_exceptions):
                chk = "psx_add_overflows" if f == 32 else "psx_sub_overflows"
                if self.bios:
                    w(p + "if (%s(%s, %s)) { psx_arith_overflow(ctx, %s); goto out; }" % (chk, R(rs), R(rt), h8(a)))
                else:
                    w(p + "if (%s(%s, %s)) {" % (chk, R(rs), R(rt)))
                    self.exc_leave(out, w, p + "    ", a, "psx_overflow_exception(ctx, %s, %d)"
                                   % (self.ran_at(a), int(self.in_slot)))
                    w(p + "}")
                setr(rd, "%s %s %s" % (R(rs), "+" if f == 32 else "-", R(rt)))
            else:
                expr = {
                    32: "%s + %s", 33: "%s + %s", 34: "%s - %s", 35: "%s - %s",
                    36: "%s & %s", 37: "%s | %s", 38: "%s ^ %s", 39: "~(%s | %s)",
                    42: "((int32_t)%s < (int32_t)%s ? 1u : 0u)", 43: "(%s < %s ? 1u : 0u)",
                }[f] % (R(rs), R(rt))
                setr(rd, expr)
            return
        ea = "%s + %s" % (R(rs), h8(i.simm)) if i.simm else R(rs)
        if 8 <= op <= 15:
            w(p + step)
            u = i.simm & 0xFFFFFFFF
            if op == 8 and self.bios:
                w(p + "if (psx_add_overflows(%s, %s)) { psx_arith_overflow(ctx, %s); goto out; }" % (R(rs), h8(u), h8(a)))
            elif op == 8 and self.guest_exceptions:
                w(p + "if (psx_add_overflows(%s, %s)) {" % (R(rs), h8(u)))
                self.exc_leave(out, w, p + "    ", a, "psx_overflow_exception(ctx, %s, %d)"
                               % (self.ran_at(a), int(self.in_slot)))
                w(p + "}")
            expr = {
                8: "%s + %s" % (R(rs), h8(u)), 9: "%s + %s" % (R(rs), h8(u)),
                10: "((int32_t)%s < %d ? 1u : 0u)" % (R(rs), i.simm),
                11: "(%s < %s ? 1u : 0u)" % (R(rs), h8(u)),
                12: "%s & 0x%Xu" % (R(rs), i.imm), 13: "%s | 0x%Xu" % (R(rs), i.imm),
                14: "%s ^ 0x%Xu" % (R(rs), i.imm), 15: h8(i.imm << 16),
            }[op]
            setr(rt, expr)
            return
        if op == 16:
            if i.rs in (0, 2):
                w(p + "psx_cyc_step(ctx, 0x0u);")
                setr(rt, "ctx->cop0[%d]" % rd)
                w(p + "ctx->ld_pending_reg = %d; ctx->ld_pending_cycles = 0;" % rt)
            elif i.rs in (4, 6):
                w(p + "psx_cyc_step(ctx, 0x0u);")
                if rd == 13:
                    w(p + "ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (%s & 0x300u);" % R(rt))
                else:
                    w(p + "ctx->cop0[%d] = %s;" % (rd, R(rt)))
            elif i.rs & 16 and (i.word & 63) == 16:  # RFE
                w(p + "psx_cyc_step(ctx, 0x0u);")
                w(p + "ctx->cop0[12] = (ctx->cop0[12] & ~0xFu) | ((ctx->cop0[12] >> 2) & 0xFu);")
                w(p + "psx_rfe_mark_escape();")
            elif i.rs & 16:  # any other command: a no-op on this coprocessor 0
                w(p + "psx_cyc_step(ctx, 0x0u);")
                w(p + "psx_cop0_command_ignored(%s, %s);" % (h8(i.word), h8(a)))
            return
        if op == 18:
            w(p + "psx_cyc_step(ctx, 0x0u);")
            self.cu2_test(a, out, w, p)
            if i.word & (1 << 25):
                w(p + "gte_execute(ctx, 0x%07Xu);" % (i.word & 0x1FFFFFF))
            else:
                w(p + "psx_gte_stall(ctx);")
                if i.rs == 0:
                    setr(rt, "gte_read_data(ctx, %d)" % rd)
                elif i.rs == 2:
                    setr(rt, "gte_read_ctrl(ctx, %d)" % rd)
                elif i.rs == 4:
                    w(p + "gte_write_data(ctx, %d, %s);" % (rd, R(rt)))
                else:
                    w(p + "gte_write_ctrl(ctx, %d, %s);" % (rd, R(rt)))
            return
        # memory
        if self.hot_mode:
            self.hot_mem(i, out, p)
            return
        align = {33: 1, 37: 1, 35: 3, 41: 1, 43: 3, 50: 3, 58: 3}.get(op, 0)
        w(p + "{")
        q = p + "    "
        w(q + "const uint32_t ea = %s;" % ea)
        if self.bios and align:
            w(q + "if (ea & %d) { psx_unaligned_access(ctx, ea, %s); goto out; }" % (align, h8(a)))
        elif op in GAME_ALIGNED and self.guest_exceptions:
            self.align_test(i, out, w, q)
        seg = self.seg if self.seg is not None and a in self.seg["at"] else None
        if seg is not None and op in SEG_LOADS:
            # Charged with the segment while it runs fast; a load that is
            # not plain RAM books the segment so far and charges itself.
            before, writes = seg["at"][a]
            w(q + "uint32_t v;")
            if op in (32, 36):
                w(q + "if (__builtin_expect(cf && ea < 0xC0000000u && (ea & 0x1F800000u) == 0, 1)) {")
                if self.hot_mode:
                    w(q + "    v = h.ram[ea & h.mask];")
                else:
                    w(q + "    v = g_psx_ram[ea & g_psx_ram_mask];")
            else:
                sz = 4 if op == 35 else 2
                w(q + "if (__builtin_expect(cf && (ea & 0x1F800000u) == 0, 1)) {")
                w(q + "    uint%d_t m;" % (8 * sz))
                if self.hot_mode:
                    w(q + "    std::memcpy(&m, h.ram + (ea & h.mask & 0x1FFFFFFFu & ~%du), %d);" % (sz - 1, sz))
                else:
                    w(q + "    std::memcpy(&m, g_psx_ram + psx_cyc_ram_offset(ea, %d), %d);" % (sz - 1, sz))
                w(q + "    v = m;")
            w(q + "} else {")
            self.seg_book(out, q + "    ", before, writes)
            call = {32: "psx_cyc_load_byte_ram(ctx, ea, %d, 0x%Xu) & 0xFFu", 36: "psx_cyc_load_byte_ram(ctx, ea, %d, 0x%Xu) & 0xFFu",
                    33: "psx_cyc_load_half(ctx, ea, %d, 0x%Xu)", 37: "psx_cyc_load_half(ctx, ea, %d, 0x%Xu)",
                    35: "psx_cyc_load_word(ctx, ea, %d, 0x%Xu)"}[op] % (rt, mask)
            w(q + "    v = %s;" % call)
            w(q + "}")
            if op in (32, 36):
                w(q + ("%s = %s;" % (R(rt), "(uint32_t)(int32_t)(int8_t)v" if op == 32 else "v") if rt else "(void)v;"))
            elif op in (33, 37):
                w(q + ("%s = %s;" % (R(rt), "(uint32_t)(int32_t)(int16_t)v" if op == 33 else "v") if rt else "(void)v;"))
            else:
                w(q + ("%s = v;" % R(rt) if rt else "(void)v;"))
            if a == seg["last"]:
                self.seg_end(out, q)
        elif op in (32, 36):
            w(q + "const uint32_t v = psx_cyc_load_byte_ram(ctx, ea, %d, 0x%Xu) & 0xFFu;" % (rt, mask))
            w(q + ("%s = %s;" % (R(rt), "(uint32_t)(int32_t)(int8_t)v" if op == 32 else "v") if rt else "(void)v;"))
        elif op in (33, 37):
            w(q + "const uint32_t v = psx_cyc_load_half(ctx, ea, %d, 0x%Xu);" % (rt, mask))
            w(q + ("%s = %s;" % (R(rt), "(uint32_t)(int32_t)(int16_t)v" if op == 33 else "v") if rt else "(void)v;"))
        elif op == 35:
            w(q + "const uint32_t v = psx_cyc_load_word(ctx, ea, %d, 0x%Xu);" % (rt, mask))
            w(q + ("%s = v;" % R(rt) if rt else "(void)v;"))
        elif op in (34, 38):
            fn = "psx_lwl" if op == 34 else "psx_lwr"
            w(q + "const uint32_t v = %s(ctx, ea, %s, %d, 0x%Xu);" % (fn, R(rt), rt, mask))
            w(q + ("%s = v;" % R(rt) if rt else "(void)v;"))
        elif op in (40, 41, 43, 42, 46):
            w(q + step)
            w(q + "g_debug_last_store_pc = %s;" % h8(a))
            if op in (40, 41, 43):
                self.emit_store(w, q, {40: 8, 41: 16, 43: 32}[op], R(rt))
            elif op == 42:
                w(q + "psx_swl(ctx, ea, %s);" % R(rt))
            else:
                w(q + "psx_swr(ctx, ea, %s);" % R(rt))
        elif op == 50:
            w(q + step)
            self.cu2_test(a, out, w, q)
            w(q + "psx_gte_stall(ctx);")
            w(q + "gte_write_data(ctx, %d, psx_cyc_lwc2_read(ctx, ea));" % rt)
        elif op == 58:
            w(q + step)
            self.cu2_test(a, out, w, q)
            w(q + "psx_gte_stall(ctx);")
            w(q + "g_debug_last_store_pc = %s;" % h8(a))
            w(q + "const uint32_t sv = gte_read_data(ctx, %d);" % rt)
            self.emit_store(w, q, 32, "sv")
        w(p + "}")

    def ran_at(self, a):
        """The address the CPU runs the instruction at a at, as exceptions
        give it to EPC: game code keeps the segment it was entered in."""
        return h8(a) if self.bios or not self.guest_exceptions else "(%s | seg)" % h8(a)

    def exc_leave(self, out, w, p, a, call):
        """Leaves the function for an exception that the instruction at a
        raises: call takes it (pc becomes the exception vector). A loop
        copy writes its locals back and books its segment first, a segment
        books its charges so far."""
        if self.hot_mode:
            self.hot_commit(out, p)
            if self.seg is not None and self.seg["total"]:
                w(p + "g_psx_cyc_batch += %d;" % self.seg["total"])
        elif self.seg is not None and a in self.seg["at"]:
            self.seg_book(out, p, *self.seg["at"][a])
        w(p + call + ";")
        w(p + "goto out;")

    def align_test(self, i, out, w, p):
        """A halfword or word access of game code to a misaligned address
        raises an address error (AdEL for loads, AdES for stores) before it
        is made; ea holds the address."""
        align = 1 if i.op in (33, 37, 41) else 3
        code = 5 if i.op in (41, 43) else 4
        w(p + "if (__builtin_expect(ea & %du, 0)) {" % align)
        self.exc_leave(out, w, p + "    ", i.addr, "psx_address_error(ctx, %d, ea, %s, %d)"
                       % (code, self.ran_at(i.addr), int(self.in_slot)))
        w(p + "}")

    def cu2_test(self, a, out, w, p):
        """A coprocessor 2 operation raises coprocessor unusable while SR's
        CU2 bit is clear: one test of a fixed bit, the exception out of
        line. In a delay slot the transfer is not made (EPC names it); in a
        loop copy the locals and the segment are booked first."""
        slot = self.in_slot
        w(p + "if (__builtin_expect(!(ctx->cop0[12] & 0x40000000u), 0)) {")
        if self.hot_mode:
            self.hot_commit(out, p + "    ")
            if self.seg is not None and self.seg["total"]:
                w(p + "    g_psx_cyc_batch += %d;" % self.seg["total"])
        w(p + "    psx_cop_unusable(ctx, %s, 2, %s);" % (self.ran_at(a), "true" if slot else "false"))
        w(p + "    goto out;")
        w(p + "}")

    def slot_insn(self, d, out, ind):
        """The delay slot of a transfer."""
        self.in_slot = True
        try:
            self.insn(d, out, ind)
        finally:
            self.in_slot = False

    def hot_mem(self, i, out, p):
        """A RAM load or store of a loop copy. One that is not plain RAM
        leaves the copy: the locals are written back, the segment so far is
        booked as the ordinary code books it, the access is made the
        ordinary way, and the ordinary code goes on after the instruction
        (after a delay slot, the copy's transfer does, with cf clear)."""
        w = out.append
        a, op, rt = i.addr, i.op, i.rt
        seg = self.seg
        last = a == seg["last"]
        q = p + "    "
        ea = "%s + %s" % (self.reg(i.rs), h8(i.simm)) if i.simm else self.reg(i.rs)

        def leave(charge, writes):
            self.hot_commit(out, q + "    ")
            if charge:
                w(q + "    g_psx_cyc_batch += %d;" % charge)
            for t in self.seg_writes(writes):
                w(q + "    " + t)
            w(q + "    cf = false;")

        def resume():
            if not last:
                w(q + "    goto L_%08X_c;" % a)

        w(p + "{")
        w(q + "const uint32_t ea = %s;" % ea)
        if op in GAME_ALIGNED and self.guest_exceptions:
            self.align_test(i, out, w, q)
        if op in SEG_LOADS:
            before, writes = seg["at"][a]
            w(q + "uint32_t v;")
            if op in (32, 36):
                w(q + "if (__builtin_expect(ea < 0xC0000000u && (ea & 0x1F800000u) == 0, 1)) {")
                w(q + "    v = h.ram[ea & h.mask];")
            else:
                sz = 4 if op == 35 else 2
                w(q + "if (__builtin_expect((ea & 0x1F800000u) == 0, 1)) {")
                w(q + "    uint%d_t m;" % (8 * sz))
                w(q + "    std::memcpy(&m, h.ram + (ea & h.mask & 0x1FFFFFFFu & ~%du), %d);" % (sz - 1, sz))
                w(q + "    v = m;")
            w(q + "} else {")
            leave(before, writes)
            call = {32: "psx_cyc_load_byte_ram(ctx, ea, %d, 0x%Xu) & 0xFFu", 36: "psx_cyc_load_byte_ram(ctx, ea, %d, 0x%Xu) & 0xFFu",
                    33: "psx_cyc_load_half(ctx, ea, %d, 0x%Xu)", 37: "psx_cyc_load_half(ctx, ea, %d, 0x%Xu)",
                    35: "psx_cyc_load_word(ctx, ea, %d, 0x%Xu)"}[op] % (rt, reg_mask(i))
            w(q + "    v = %s;" % call)
            ext = {32: "(uint32_t)(int32_t)(int8_t)v", 33: "(uint32_t)(int32_t)(int16_t)v"}.get(op, "v")
            if rt:
                w(q + "    ctx->gpr[%d] = %s;" % (rt, ext))
            resume()
            w(q + "}")
            w(q + ("%s = %s;" % (self.reg(rt), ext) if rt else "(void)v;"))
        else:
            bits = {40: 8, 41: 16, 43: 32}[op]
            value = self.reg(rt)
            w(q + "g_debug_last_store_pc = %s;" % h8(a))
            w(q + "if (!psx_mem_store_quick_ram<%d>(h.ram, h.mask, h.stores, ea, %s)) {" % (bits // 8, value))
            if last:
                leave(seg["total"], seg["end_writes"])
            else:
                leave(*seg["after"][a])
            w(q + "    ctx->mem.mem_write%d(ea, %s);" % (bits, value))
            resume()
            w(q + "}")
        w(p + "}")

    def hot_regs(self):
        """The guest registers the running loop copy keeps in locals."""
        return self.hot_reg_sets[self.seg["first"]]

    def hot_commit(self, out, ind):
        out.append(ind + "psx_hot_commit(h);")
        for n in self.hot_regs():
            if n:
                out.append(ind + "ctx->gpr[%d] = hr%d;" % (n, n))

    # A store of width bits (32, 16, 8) at ea: a plain RAM store is made
    # inline, every other one goes through the CPU state's write operation.
    def emit_store(self, w, q, bits, value):
        w(q + "if (!psx_mem_store_quick%d(ctx, ea, %s)) ctx->mem.mem_write%d(ea, %s);"
          % (bits, value, bits, value))

    def fetches(self, a, block_start):
        return self.img.in_rom(a) or block_start or (a & 15) == 0

    def fetch(self, a, out, ind, block_start):
        if self.hot_mode:
            return  # a loop copy runs only with its lines cached
        if self.fetches(a, block_start):
            if self.seg is not None and a in self.seg["at"] and a != self.seg["first"]:
                # The segment's test found this line cached.
                out.append(ind + "if (!cf) psx_icache_fetch(ctx, %s);" % h8(a))
            else:
                out.append(ind + "psx_icache_fetch(ctx, %s);" % h8(a))

    # ---- fast segments ----
    # A segment is a run of instructions inside one block with no call out
    # of translated code between their charges: register arithmetic,
    # transfers, RAM loads, and at most one closing instruction whose effect
    # follows its step. Entered in the common state (no load shadow running,
    # no load pending, plain guest time inside a translated function, every
    # line it crosses cached, load timing on with no observer), the
    # load-delay model is followed here, at generation time: the segment's
    # charges and the load-delay record it leaves are constants. One test
    # at its start (cf) chooses between that and the ordinary charging.
    def writer(self, out, a):
        seg = self.seg if self.seg is not None and a in self.seg["at"] else None
        if seg is None:
            return out.append
        if self.hot_mode:
            def hw(line):
                t = line.lstrip()
                if not (t.startswith("psx_cyc_step(") or t.startswith("psx_cyc_prepay")):
                    out.append(line)
            return hw

        def w(line):
            t = line.lstrip()
            ind = line[:len(line) - len(t)]
            cut = t.find(" ctx->mem.mem_write")
            if t.startswith("psx_cyc_step(") or t.startswith("psx_cyc_prepay"):
                out.append(ind + "if (!cf) " + t)
                if t.startswith("psx_cyc_step(") and a == seg["last"]:
                    self.seg_end(out, ind)
            elif t.startswith("if (!psx_mem_store_quick") and cut > 0 and a in seg["after"]:
                # A store the quick path cannot make calls out: the segment
                # so far is booked first (at its end it already is) and the
                # rest is charged the ordinary way.
                out.append(ind + t[:cut] + " {")
                if a == seg["last"]:
                    out.append(ind + "    cf = false;")
                else:
                    self.seg_book(out, ind + "    ", *seg["after"][a])
                out.append(ind + "   " + t[cut:])
                out.append(ind + "}")
            else:
                out.append(line)
        return w

    @staticmethod
    def seg_writes(writes):
        return [("ctx->ld_countdown[%d] = %d;" % (k, v)) if isinstance(k, int) else ("ctx->%s = %d;" % (k, v))
                for k, v in writes]

    def seg_book(self, out, ind, charge, writes):
        out.append(ind + "if (cf) {")
        if charge:
            out.append(ind + "    g_psx_cyc_batch += %d;" % charge)
        for t in self.seg_writes(writes):
            out.append(ind + "    " + t)
        out.append(ind + "    cf = false;")
        out.append(ind + "}")

    def seg_end(self, out, ind):
        seg = self.seg
        if self.hot_mode:
            # A loop copy books the segment at its transfer; the record's
            # end state is the one the previous round left.
            return
        lines = self.seg_writes(seg["end_writes"])
        if seg["total"]:
            lines.insert(0, "g_psx_cyc_batch += %d;" % seg["total"])
        if lines:
            out.append(ind + "if (cf) {")
            for t in lines:
                out.append(ind + "    " + t)
            out.append(ind + "}")

    def plan_segments(self, units, ds, labels, nexts):
        """{first address: segment} for the fast segments of a function
        (game variant, RAM code)."""
        if self.bios:
            return {}
        img = self.img
        seq = []
        prev_falls_to = None
        for k, a in enumerate(units):
            block_start = a in labels or prev_falls_to != a
            i = img.insn(a)
            seq.append((a, i, block_start))
            if a not in ds and i.kind in TRANSFERS:
                seq.append((a + 4, img.insn(a + 4), False))
                seq.append((None, None, True))
            prev_falls_to = nexts[a]
            following = units[k + 1] if k + 1 < len(units) else None
            if prev_falls_to is None or prev_falls_to != following:
                seq.append((None, None, True))
        segs = {}
        cur = []

        def close():
            if cur:
                seg = self.seg_model(cur)
                if seg is not None:
                    segs[cur[0][0]] = seg
            cur.clear()

        for a, i, new_block in seq:
            if new_block:
                close()
            if i is None:
                continue
            kind = "load" if i.op in SEG_LOADS else "store" if i.op in SEG_STORES else self.step_kind(i)
            if kind is None or img.in_rom(a):
                close()
                continue
            cur.append((a, i, kind))
            if kind == "last":
                close()
        close()
        return segs

    def seg_model(self, items):
        """Follows the load-delay model through the segment from the common
        state: cur0 stands for the unknown ld_current (its countdown 0), P
        for the unknown ld_pending_cycles (the spare slot holds its low
        byte); countdown[0] is 0 (tested when the segment loads)."""
        loads = [i for _, i, k in items if k == "load"]
        if not loads and len(items) < 2:
            return None
        C0, P = "cur0", "P"
        cd = {32: P}
        st = {"cur": C0, "last": 32, "pend": 32, "pcyc": P}

        def cd_get(r):
            if r == C0:
                return 0
            if r in cd:
                return cd[r]
            if r == 0 and loads:
                return 0
            raise KeyError(r)

        def cd_set(r, v):
            if r == C0:
                if v != 0:
                    raise KeyError(r)
                return
            cd[r] = v

        def issue():
            c = cd_get(st["cur"])
            if c != 0:
                cd_set(st["cur"], c - 1)
                return 0
            return 1

        def clear(mask):
            cur = st["cur"]
            if cur != C0 and ((mask & ~1) >> cur) & 1:
                cd_set(cur, 0)

        def pbyte():
            return P if st["pcyc"] == P else st["pcyc"] & 0xFF

        def step(mask):
            n = issue()
            clear(mask)
            p = st["pend"]
            cd_set(p, pbyte())
            if p & 31:
                if st["cur"] == C0:
                    raise KeyError(p)
                st["cur"] = st["cur"] | (p & 31)
            st["last"] = p
            st["pend"] = 32
            return n

        def load(rt, mask):
            add = issue()
            clear(mask)
            g = st["pend"]
            add += 7 if g == 32 else 5
            if g == rt:
                g = 0
            cd_set(g, pbyte())
            st["last"] = g
            cur = st["cur"]
            if cur == C0:
                if g & 31:
                    raise KeyError(g)
                cd_set(C0, 0)
            else:
                cd_set(cur | (g & 31), 0)
            st["cur"] = 0
            st["pcyc"] = 5
            st["pend"] = rt & 31
            return add

        def writes():
            out = []
            for r in sorted(k for k in cd if isinstance(k, int)):
                if cd[r] != P:
                    out.append((r, cd[r]))
            if st["cur"] != C0:
                out.append(("ld_current", st["cur"]))
            if st["last"] != 32:
                out.append(("ld_last", st["last"]))
            if st["pend"] != 32:
                out.append(("ld_pending_reg", st["pend"]))
            if st["pcyc"] != P:
                out.append(("ld_pending_cycles", st["pcyc"]))
            return out

        at = {}
        after = {}
        total = 0
        need = 0
        lines = []
        try:
            for a, i, kind in items:
                if a != items[0][0] and (a & 15) == 0:
                    lines.append(a)
                at[a] = (total, writes())
                if kind == "load":
                    need = max(need, total + 8)
                    total += load(i.rt, reg_mask(i))
                else:
                    total += step(self.step_mask(i))
                if kind == "store":
                    after[a] = (total, writes())
        except KeyError:
            return None
        need = max(need, total)
        byte = any(i.op in (32, 36) for i in loads)
        try:
            # (a closing instruction's effect, after the segment, may call
            # out or touch the record: then nothing is known)
            end_one_cycle = (items[-1][2] != "last" and st["last"] == 32 and st["pend"] == 32 and
                             cd[32] == pbyte() and cd_get(st["cur"]) == 0)
        except KeyError:
            end_one_cycle = False
        end_cd0 = cd[0] == 0 if 0 in cd else bool(loads)
        return {"first": items[0][0], "last": items[-1][0], "at": at, "total": total, "need": need,
                "end_writes": writes(), "lines": lines, "level": 2 if byte else 1 if loads else 0,
                "end_one_cycle": end_one_cycle, "end_cd0": end_cd0, "end_kind": items[-1][2], "after": after,
                "keeps_cd0": 0 not in cd or cd[0] == 0,
                "test": "psx_cyc_seg_fast_lb" if byte else "psx_cyc_seg_fast_ld" if loads else "psx_cyc_seg_fast"}

    def plan_fast_jumps(self, fn, units, ds, labels, segs):
        """{(transfer address, destination): segment at the destination} for
        local transfers that may go straight into the destination's fast
        segment: the transfer's own segment ran fast (cf) and leaves the
        common state, the transfer took the quick exit (plain time, empty
        batch), nothing was called since that segment's test, which covered
        the gates the destination's segment needs; only the precise slicer
        and the destination's cached lines are left to test."""
        img = self.img
        at = {}
        for seg in segs.values():
            for a in seg["at"]:
                at[a] = seg
        jumps = {}
        for k, a in enumerate(units):
            i = img.insn(a)
            if a in ds or i.kind not in ("br", "j"):
                continue
            src = at.get(a)
            # (the delay slot must close the segment: one outside it may
            # call out or load)
            if src is None or src["last"] != a + 4 or not src["end_one_cycle"]:
                continue
            dests = [i.target] if i.target in fn.starts and i.target in fn.addrs else []
            following = units[k + 1] if k + 1 < len(units) else None
            if i.kind == "br" and following == a + 8 and a + 8 in labels:
                dests.append(a + 8)
            for t in dests:
                dst = segs.get(t)
                if dst is None:
                    continue
                # Load gates the source's test did not cover are tested here.
                gates = dst["level"] > src["level"] or (dst["level"] and not src["end_cd0"])
                jumps[(a, t)] = (dst, ("psx_cyc_seg_gates_lb(ctx)" if dst["level"] == 2 else
                                       "psx_cyc_seg_gates_ld(ctx)") if gates else None)
        return jumps

    def xfer_quick(self, a):
        """The quick test of the transfer at a. When the transfer closes a
        segment that charges something, a fast run of it (cf) has already
        shown plain guest time and left a non-empty batch."""
        seg = self.seg
        if (seg is not None and a in seg["at"] and seg["last"] == a + 4 and seg["total"] > 0 and
                seg["end_kind"] != "last"):
            return "(cf ? psx_cyc_xfer_quick_seg(ctx) : psx_cyc_xfer_quick(ctx))"
        return "psx_cyc_xfer_quick(ctx)"

    def fast_goto(self, a, t, out, ind):
        j = self.fast_jumps.get((a, t))
        if j is None:
            return False
        dst, gates = j
        cond = ["cf", "!g_psx_precise_slice", "g_psx_icache_tv[0x%03Xu] == %s" % ((t >> 2) & 0x3FF, h8(t))]
        if gates:
            cond.append(gates)
        for l in dst["lines"]:
            cond.append("g_psx_icache_tv[0x%03Xu] == %s" % ((l >> 2) & 0x3FF, h8(l)))
        if t in self.hot and t <= a and not self.hot_mode:
            # A back edge into a loop that runs without calling out: from
            # here on its copy keeps the clock in locals.
            out.append(ind + "if (%s) {" % " && ".join(cond))
            out.append(ind + "    if (%s) {" % " && ".join(self.hot_entry_cond(t) + ["psx_hot_enter(ctx, h)"]))
            for n in self.hot_reg_sets[t]:
                out.append(ind + "        hr%d = ctx->gpr[%d];" % (n, n))
            out.append(ind + "        goto L_%08X_hot;" % t)
            out.append(ind + "    }")
            out.append(ind + "    goto L_%08X_cf;" % t)
            out.append(ind + "}")
        else:
            out.append(ind + "if (%s) goto L_%08X_cf;" % (" && ".join(cond), t))
        return True

    # ---- loops that run without calling out ----
    # A block whose fast segment runs from its start through its closing
    # transfer (a branch or J whose quick test is the segment form) and that
    # lies on a cycle of fast jumps between such blocks gets a second copy
    # (L_..._hot) that keeps the guest registers its blocks name (hrN), the
    # guest clock, the check point's credit and the RAM backing in locals
    # while it goes round (psx_hot_enter, psx_hot_commit in the runtime
    # header). It runs only in the fast state, so it has none of the
    # ordinary charging lines. The ordinary code enters it at a back edge
    # after a quick exit; every way out of it writes the locals back first
    # and continues in the ordinary code: after a load or store that is not
    # plain RAM at the label after that instruction (L_..._c), after a
    # branch not taken at the label after the branch (L_..._ft).
    def plan_hot(self, units, ds, segs):
        if self.bios:
            return {}
        img = self.img
        cands = {}
        unit_set = set(units)
        for t, seg in segs.items():
            a = seg["last"] - 4
            if a not in seg["at"] or a in ds or a not in unit_set:
                continue
            if img.insn(a).kind not in ("br", "j") or seg["total"] == 0 or seg["end_kind"] == "last":
                continue
            # (units are in address order: the units from t through a)
            k0, k1 = bisect.bisect_left(units, t), bisect.bisect_right(units, a)
            span = units[k0:k1]
            if not span or span[0] != t or any(u not in seg["at"] for u in span):
                continue
            cands[t] = (a, span)
        src_of = {a: t for t, (a, _) in cands.items()}
        edges = {t: [] for t in cands}
        for (a, t) in self.fast_jumps:
            # (an outcome a constant condition rules out is no edge)
            never = {"true": a + 8, "false": img.insn(a).target}.get(self.branch_cond(img.insn(a)))
            if a in src_of and t in cands and t != never:
                edges[src_of[a]].append(t)
        # A block is hot when it lies on a cycle of these edges; its loop is
        # the blocks of its strongly connected component.
        hot = {}
        for comp in strongly_connected(sorted(cands), edges):
            if len(comp) == 1:
                t = next(iter(comp))
                if t not in edges[t]:
                    continue
            region = frozenset(comp)
            for t in comp:
                hot[t] = cands[t] + (region,)
        return hot

    def hot_entry_cond(self, t):
        """What the entry into t's loop tests beyond t's own fast point:
        every word of the loop's blocks cached (fills happen only outside
        the copy, so they stay cached) and the load gates its blocks need
        (they too change only outside); the copy's jumps then test nothing
        more, unless a block may leave countdown[0] set."""
        region = self.hot[t][2]
        dst = self.segs[t]
        known = {t} | set(dst["lines"])
        cond = []
        for x in sorted(region):
            for l in [x] + self.segs[x]["lines"]:
                if l not in known:
                    known.add(l)
                    cond.append("g_psx_icache_tv[0x%03Xu] == %s" % ((l >> 2) & 0x3FF, h8(l)))
        level = max(self.segs[x]["level"] for x in region)
        if level > dst["level"] or (level and not all(self.segs[x]["keeps_cd0"] for x in region)):
            cond.append("psx_cyc_seg_gates_lb(ctx)" if level == 2 else "psx_cyc_seg_gates_ld(ctx)")
        return cond

    def hot_go(self, a, t, src, out, ind, cont):
        """In a loop copy, after the quick exit on the locals: on into the
        copy of t when the ordinary code would enter t's fast point, else
        write the locals back and continue as the ordinary code would."""
        j = self.fast_jumps.get((a, t))
        if j is not None and t in self.hot and t in self.hot[src][2]:
            dst, gates = j
            region = self.hot[src][2]
            # The entry found the whole loop cached and its load gates
            # open; only a countdown[0] a block may leave set is tested.
            cond = []
            if gates and not all(self.segs[x]["keeps_cd0"] for x in region):
                cond.append(gates)
            if not cond:
                out.append(ind + "goto L_%08X_hot;" % t)
                return
            out.append(ind + "if (%s) goto L_%08X_hot;" % (" && ".join(cond), t))
            self.hot_commit(out, ind)
        else:
            self.hot_commit(out, ind)
            if j is not None:
                self.fast_goto(a, t, out, ind)
        cont(ind)

    def transfer_hot(self, fn, i, out, ind, src):
        """The closing transfer of a loop copy (see plan_hot)."""
        img = self.img
        a = i.addr
        d = img.insn(a + 4)
        w = out.append
        n = self.seg["total"]
        self.writer(out, a)(ind + "psx_cyc_step(ctx, 0x%Xu);" % reg_mask(i))

        def go(ind2):
            self.leave(fn, i.target, out, ind2)

        def ft(ind2):
            w(ind2 + "goto L_%08X_ft;" % a)

        def full(ind2):
            self.branch_full_check(i, out, ind2, go)

        if i.kind == "br":
            w(ind + "{")
            q = ind + "    "
            w(q + "const bool taken = %s;" % self.branch_cond(i))
            self.fetch(a + 4, out, q, False)
            self.slot_insn(d, out, q)
            w(q + "if (cf) {")
            w(q + "    if (__builtin_expect(psx_hot_quick(h, %du), 1)) {" % n)
            w(q + "        if (taken) {")
            self.hot_go(a, i.target, src, out, q + "            ", go)
            w(q + "        }")
            self.hot_go(a, a + 8, src, out, q + "        ", ft)
            w(q + "    }")
            self.hot_commit(out, q + "    ")
            w(q + "    g_psx_cyc_batch += %d;" % n)
            full(q + "    ")
            ft(q + "    ")
            w(q + "}")
            w(q + "if (!psx_cyc_xfer_quick(ctx)) {")
            full(q + "    ")
            w(q + "} else if (taken) {")
            go(q + "    ")
            w(q + "}")
            ft(q)
            w(ind + "}")
            return
        self.fetch(a + 4, out, ind, False)
        self.slot_insn(d, out, ind)
        w(ind + "if (cf) {")
        w(ind + "    if (__builtin_expect(psx_hot_quick(h, %du), 1)) {" % n)
        self.hot_go(a, i.target, src, out, ind + "        ", go)
        w(ind + "    }")
        self.hot_commit(out, ind + "    ")
        w(ind + "    g_psx_cyc_batch += %d;" % n)
        w(ind + "    psx_cyc_batch_flush();")
        w(ind + "    psx_check_interrupts_at(ctx, %s);" % h8(i.target))
        go(ind + "    ")
        w(ind + "}")
        w(ind + "if (!psx_cyc_xfer_quick(ctx)) {")
        w(ind + "    psx_cyc_batch_flush();")
        w(ind + "    psx_check_interrupts_at(ctx, %s);" % h8(i.target))
        w(ind + "}")
        go(ind)

    def seg_begin(self, out, ind):
        seg = self.seg
        cond = ["%s(ctx, %du)" % (seg["test"], seg["need"])]
        for l in seg["lines"]:
            cond.append("g_psx_icache_tv[0x%03Xu] == %s" % ((l >> 2) & 0x3FF, h8(l)))
        out.append(ind + "cf = " + " && ".join(cond) + ";")

    # ---- charging runs ----
    # An instruction is "pure" when nothing between its cycle step and the
    # next instruction's step calls out, reads the pending cycles or touches
    # the load-delay record: register arithmetic that cannot overflow, moves
    # to HI/LO and the transfers themselves (their effect waits for the delay
    # slot). An instruction whose step comes first and whose effect follows
    # (stores, MULT/DIV, MFHI/MFLO, coprocessor operations, SYSCALL, BREAK,
    # ADD, ADDI, SUB) may end a run. Loads charge themselves and end any run.
    def step_kind(self, i):
        op = i.op
        if i.kind in TRANSFERS:
            return "pure"
        if op == 0:
            f = i.funct
            if f in (0, 2, 3, 4, 6, 7, 17, 19, 33, 35, 36, 37, 38, 39, 42, 43):
                return "pure"
            if f in (32, 34, 13):
                return "last" if self.bios or self.guest_exceptions else "pure"
            if f in (12, 16, 18, 24, 25, 26, 27):
                return "last"
            return None
        if 8 <= op <= 15:
            return "last" if (op == 8 and (self.bios or self.guest_exceptions)) else "pure"
        if (op in (41, 43) and (self.bios or self.guest_exceptions)) or (self.bios and op in (50, 58)):
            return None  # the alignment exception comes before the step
        if op in (16, 18, 40, 41, 42, 43, 46, 50, 58):
            return "last"
        return None

    def plan_runs(self, units, ds, labels, nexts):
        """Steps of consecutive pure instructions (with at most one closing
        instruction whose effect follows its step) are charged together.
        Returns ({first address: (rt of the load right before the run or
        None, the run's step masks, (line address, steps before it, whether
        a delay slot follows it) when the run goes on past one 16-byte line
        boundary)}, {line address:
        the step masks from there on}): runs of two or more, and runs of
        any length that directly follow a load in the same block. A run may
        cross one line boundary: it is then charged at once only when that
        line's fetch will hit, else each part on its own (a delay slot after
        the boundary, always the run's last step, charges itself)."""
        img = self.img
        seq = []  # (address, instruction, fetch before it, new block, delay slot) in emission order
        prev_falls_to = None
        for k, a in enumerate(units):
            block_start = a in labels or prev_falls_to != a
            i = img.insn(a)
            seq.append((a, i, self.fetches(a, block_start), block_start, a in ds))
            if a not in ds and i.kind in TRANSFERS:
                d = img.insn(a + 4)
                seq.append((a + 4, d, self.fetches(a + 4, False), False, True))
                seq.append((None, None, True, True, False))  # flush and check point
            prev_falls_to = nexts[a]
            following = units[k + 1] if k + 1 < len(units) else None
            if prev_falls_to is None or prev_falls_to != following:
                seq.append((None, None, True, True, False))
        runs, rests = {}, {}
        run = None  # [start, rt, masks, span]
        open_, after = False, None

        def close():
            if run is None:
                return
            start, rt, masks, span = run
            if span is not None:
                line, k1, into_delay_slot = span
                if len(masks) == k1:  # nothing came after the boundary
                    span = None
                elif not into_delay_slot:
                    rests[line] = masks[k1:]
                # A delay slot is the run's last step: when the part before
                # the boundary was charged alone it charges itself.
            if len(masks) >= 2 or rt is not None:
                runs[start] = (rt, masks, span)

        for a, i, fetch, new_block, in_ds in seq:
            kind = self.step_kind(i) if i is not None else None
            crosses = (fetch and not new_block and open_ and kind is not None and run is not None and
                       run[3] is None and not img.in_rom(a))
            if crosses:
                run[3] = (a, len(run[2]), in_ds)
            elif fetch or new_block or not open_ or kind is None:
                close()
                run, open_ = None, False
            if new_block:
                after = None
            if i is not None and i.op in (32, 33, 34, 35, 36, 37, 38):
                after = i.rt  # the load's target is now the pending load
                continue
            if kind is None:
                after = None
                continue
            if run is None:
                run = [a, after, [], None]
                after = None
            run[2].append(self.step_mask(i))
            open_ = kind == "pure"
        close()
        return runs, rests

    @staticmethod
    def step_mask(i):
        """The mask the instruction's own psx_cyc_step passes."""
        if (i.op == 0 and i.funct in (12, 13)) or i.op in (16, 18):
            return 0
        return reg_mask(i)

    def leave(self, fn, target, out, ind):
        """Transfer to target (check point already made)."""
        if target in fn.starts and target in fn.addrs:
            out.append(ind + "goto L_%08X;" % target)
        else:
            out.append(ind + "ctx->pc = %s;" % h8(target))
            out.append(ind + "goto out;")

    def branch_cond(self, i):
        R = self.reg
        op = i.op
        if op == 1:
            return "(int32_t)%s %s 0" % (R(i.rs), "<" if i.rt in (0, 16) else ">=")
        if op == 4:
            return "%s == %s" % (R(i.rs), R(i.rt)) if i.rs != i.rt else "true"
        if op == 5:
            return "%s != %s" % (R(i.rs), R(i.rt)) if i.rs != i.rt else "false"
        if op == 6:
            return "(int32_t)%s <= 0" % R(i.rs)
        return "(int32_t)%s > 0" % R(i.rs)

    @staticmethod
    def branch_full_check(i, out, ind, go):
        """A conditional branch's flush and full check point on both
        outcomes (go: the taken transfer)."""
        w = out.append
        w(ind + "psx_cyc_batch_flush();")
        w(ind + "if (taken) {")
        w(ind + "    psx_check_interrupts_at(ctx, %s);" % h8(i.target))
        go(ind + "    ")
        w(ind + "}")
        w(ind + "psx_check_interrupts_at(ctx, %s);" % h8(i.addr + 8))

    def transfer(self, fn, i, out, ind):
        img = self.img
        a = i.addr
        d = img.insn(a + 4)
        w = out.append
        R = lambda n: "ctx->gpr[%d]" % n
        mask = reg_mask(i)
        self.writer(out, a)(ind + "psx_cyc_step(ctx, 0x%Xu);" % mask)
        k = i.kind
        if k in ("br", "bral"):
            cond = self.branch_cond(i)
            w(ind + "{")
            q = ind + "    "
            w(q + "const bool taken = %s;" % cond)
            if k == "bral":
                w(q + "ctx->gpr[31] = %s;" % h8(a + 8))
            self.fetch(a + 4, out, q, False)
            self.slot_insn(d, out, q)

            def go(ind2):
                if k == "bral":
                    w(ind2 + "ctx->pc = %s;" % h8(i.target))
                    w(ind2 + "goto out;")
                else:
                    self.leave(fn, i.target, out, ind2)
            # The flush and the check point of both outcomes, unless one
            # test shows that they would only book the batch and take the
            # check point's quick exit (psx_cyc_xfer_quick does just that).
            w(q + "if (!%s) {" % self.xfer_quick(a))
            self.branch_full_check(i, out, q + "    ", go)
            w(q + "} else if (taken) {")
            self.fast_goto(a, i.target, out, q + "    ")
            go(q + "    ")
            if (a, a + 8) in self.fast_jumps:
                w(q + "} else {")
                self.fast_goto(a, a + 8, out, q + "    ")
            w(q + "}")
            w(ind + "}")
            return True  # falls through to a + 8
        if k in ("j", "jal"):
            if k == "jal":
                w(ind + "ctx->gpr[31] = %s;" % h8(a + 8))
            self.fetch(a + 4, out, ind, False)
            self.slot_insn(d, out, ind)
            w(ind + "if (!%s) {" % self.xfer_quick(a))
            w(ind + "    psx_cyc_batch_flush();")
            w(ind + "    psx_check_interrupts_at(ctx, %s);" % h8(i.target))
            if (a, i.target) in self.fast_jumps:
                w(ind + "} else {")
                self.fast_goto(a, i.target, out, ind + "    ")
            w(ind + "}")
            if k == "jal":
                w(ind + "ctx->pc = %s;" % h8(i.target))
                w(ind + "goto out;")
            else:
                self.leave(fn, i.target, out, ind)
            return False
        # jr / jalr
        w(ind + "{")
        q = ind + "    "
        w(q + "const uint32_t target = %s;" % R(i.rs))
        if k == "jalr" and i.rd:
            w(q + "%s = %s;" % (R(i.rd), h8(a + 8)))
        self.fetch(a + 4, out, q, False)
        self.slot_insn(d, out, q)
        w(q + "if (!%s) {" % self.xfer_quick(a))
        w(q + "    psx_cyc_batch_flush();")
        w(q + "    psx_check_interrupts_at(ctx, target);")
        w(q + "}")
        w(q + "ctx->pc = target;")
        if k == "jr" and i.rs == 31 and (fn.longjmp or any(phys(e) in self.longjmps
                                                              for e in fn.members or (fn.entry,))):
            w(q + "psx_restore_state_escape();")
        w(q + "goto out;")
        w(ind + "}")
        return False

    def function(self, fn, out):
        w = out.append
        name = self.fname(fn.entry)
        if fn.stub:
            key = self.img.table_key(fn.entry)
            addr = fn.entry if self.bios else key
            w("void %s(CPUState *ctx)" % name)
            w("{")
            w("    psx_unknown_dispatch(ctx, %s, %s);" % (h8(addr), h8(key)))
            w("}")
            w("")
            return
        img = self.img
        addrs = sorted(fn.addrs)
        ds = set()
        for a in addrs:
            if img.insn(a).kind in TRANSFERS:
                ds.add(a + 4)
        # units: a plain instruction, a transfer with its delay slot, or a
        # delay slot entered on its own (a block start)
        units = [a for a in addrs if a not in ds or a in fn.starts]
        labels = set(fn.starts)
        nexts = {}
        for a in units:
            i = img.insn(a)
            if a in ds:
                nexts[a] = a + 4
            elif i.kind in TRANSFERS:
                nexts[a] = a + 8 if i.kind in ("br", "bral", "jal", "jalr") else None
            else:
                nexts[a] = a + 4
        for k, a in enumerate(units):
            n = nexts[a]
            following = units[k + 1] if k + 1 < len(units) else None
            if n is not None and n in fn.addrs and n != following:
                labels.add(n)
        # block sizes (instructions up to the next label or non-falling unit)
        sizes = {}
        cur = None
        for k, a in enumerate(units):
            if a in labels or cur is None:
                cur = a
                sizes[cur] = 0
            i = img.insn(a)
            sizes[cur] += 2 if (a not in ds and i.kind in TRANSFERS) else 1
            following = units[k + 1] if k + 1 < len(units) else None
            if nexts[a] != following:
                cur = None

        # A shared body takes the entry it runs from; it neither counts the
        # function nesting nor flushes on leaving (its stubs do neither).
        shared = fn.members is not None
        if shared:
            w("void %s(CPUState *ctx, uint32_t entry)" % self.body_name(fn.entry))
        else:
            w("void %s(CPUState *ctx)" % name)
        w("{")
        segs = self.plan_segments(units, ds, labels, nexts)
        self.segs = segs
        self.fast_jumps = self.plan_fast_jumps(fn, units, ds, labels, segs)
        self.hot = self.plan_hot(units, ds, segs)
        self.hot_mode = False
        # Registers a loop's copy keeps in locals: every one its blocks name.
        self.hot_reg_sets = {}
        hot_cont = set()
        for t, (a, span, region) in self.hot.items():
            regs = set()
            for x in region:
                xa, xspan, _ = self.hot[x]
                for u in xspan + [xa + 4]:
                    i = img.insn(u)
                    regs |= {i.rs, i.rt} | ({i.rd} if i.op == 0 else set())
            self.hot_reg_sets[t] = sorted(regs)
            for u in span:
                if img.insn(u).op in SEG_LOADS + SEG_STORES:
                    hot_cont.add(u)
        hot_ft = set(v[0] for v in self.hot.values() if img.insn(v[0]).kind == "br")
        cf_labels = set(t for _, t in self.fast_jumps)
        self.seg = None
        if segs:
            w("    bool cf = false;")
        if not self.bios and self.guest_exceptions:
            # The segment the code was entered in, for the addresses its
            # exceptions give EPC (a handler run meanwhile enters others).
            w("    [[maybe_unused]] const uint32_t seg = g_psx_game_run_segment;")
        if self.hot:
            w("    PsxHot h;")
            used = sorted(set(n for r in self.hot_reg_sets.values() for n in r))
            w("    uint32_t %s;" % ", ".join("hr%d = 0" % n for n in used))
        if not shared:
            w("    ++g_psx_cyc_bb_defer;")
        if fn.resume:
            w("    switch (ctx->pc) {")
            for r in sorted(fn.resume):
                w("    case %s: ctx->pc = 0; goto L_%08X;" % (h8(img.resume_key(r)), r))
            w("    default: break;")
            w("    }")
        w("    ctx->pc = 0;")
        if shared:
            w("    switch (entry) {")
            for e in fn.members:
                w("    case %s: goto L_%08X;" % (h8(phys(e)), e))
            w("    default: return;")
            w("    }")
        else:
            w("    g_psx_last_fn_entry = %s;" % h8(phys(fn.entry)))
            if units[0] != fn.entry:
                w("    goto L_%08X;" % fn.entry)
        runs, rests = self.plan_runs(units, ds, labels, nexts)
        prev_falls_to = None
        for k, a in enumerate(units):
            block_start = a in labels or prev_falls_to != a
            if a in labels:
                w("L_%08X:" % a)
            if block_start and not self.bios:
                w("    if (g_psx_precise_slice && psx_slice_block_impl(ctx, %s, %d, 0)) goto out;" %
                  (h8(phys(a)), sizes.get(a, 1)))
            i = img.insn(a)
            if a in segs:
                self.seg = segs[a]
            elif self.seg is not None and a not in self.seg["at"]:
                self.seg = None
            self.fetch(a, out, "    ", block_start)
            if a in segs:
                self.seg_begin(out, "    ")
                if a in cf_labels:
                    w("L_%08X_cf:" % a)
            w = self.writer(out, a)
            self.prepay(a, runs, rests, out)
            if a in ds or i.kind not in TRANSFERS:
                self.insn(i, out, "    ")
            else:
                self.transfer(fn, i, out, "    ")
            if a in hot_ft:
                w("L_%08X_ft:" % a)
            if a in hot_cont:
                w("L_%08X_c:" % a)
            nxt = nexts[a]
            following = units[k + 1] if k + 1 < len(units) else None
            prev_falls_to = nxt
            if nxt is None or nxt == following:
                continue
            if nxt in fn.addrs:
                w("    goto L_%08X;" % nxt)
            elif nxt in self.funcs and not self.funcs[nxt].stub and not self.bios:
                # falling off the end into the next function
                w("    if (psx_game_text_native_ok(%s)) {" % h8(nxt))
                w("        ctx->pc = 0;")
                w("        %s(ctx);" % self.fname(nxt))
                w("        goto out;")
                w("    }")
                w("    ctx->pc = %s;" % h8(nxt))
                w("    goto out;")
            else:
                w("    ctx->pc = %s;" % h8(nxt))
                w("    goto out;")
        w("out:")
        w("    return;" if shared else "    psx_cyc_bb_defer_end();")
        if self.hot:
            if not shared:
                w("    return;")
            self.hot_mode = True
            for t in sorted(self.hot):
                a, span, _ = self.hot[t]
                self.seg = segs[t]
                w("L_%08X_hot:" % t)
                for u in span:
                    if u != t:
                        self.fetch(u, out, "    ", False)
                    self.prepay(u, runs, rests, out)
                    i = img.insn(u)
                    if u == a:
                        self.transfer_hot(fn, i, out, "    ", t)
                    else:
                        self.insn(i, out, "    ")
            self.hot_mode = False
            self.seg = None
        w("}")
        w("")

    def prepay(self, a, runs, rests, out):
        w = self.writer(out, a)
        if a in rests:
            w("    psx_cyc_prepay_rest(ctx, %s);" % ", ".join("0x%Xu" % m for m in rests[a]))
        if a in runs:
            rt, masks, span = runs[a]
            ms = ", ".join("0x%Xu" % m for m in masks)
            if span is not None and rt is not None:
                w("    psx_cyc_prepay_after_load_across(ctx, %d, %s, %d, %s);" % (rt, h8(span[0]), span[1], ms))
            elif span is not None:
                k1 = span[1]
                w("    psx_cyc_prepay_across(ctx, %s, %d, %s);" % (
                    h8(span[0]), len(masks) - k1, ", ".join("0x%Xu" % m for m in masks[:k1])))
            elif rt is None:
                w("    psx_cyc_prepay(ctx, %s);" % ms)
            else:
                w("    psx_cyc_prepay_after_load(ctx, %d, %s);" % (rt, ms))


# --------------------------------------------------------------------------
# Files


def generated_line(name):
    """The first line of a generated file; the input's name is quoted and
    escaped as in a string literal, so no name can end the comment."""
    return '// Generated by tools/codegen from "%s"; do not edit.' % c_string(name)


def header_lines(name):
    return [
        generated_line(name),
        "#include <cstdint>",
        "",
        '#include "machine/gte.h"',
        '#include "machine/interrupts.h"',
        '#include "machine/memory.h"',
        '#include "runtime/psx_cpu_state.h"',
        '#include "machine/psx_cycles.h"',
        '#include "runtime/psx_dispatch.h"',
        '#include "runtime/psx_runloop.h"',
        '#include "runtime/psx_translated.h"',
        '#include "runtime/traps.h"',
        '#include "tools/codegen/runtime/psx_codegen_deps.h"',
        "",
    ]


def c_string(text):
    """text as the body of a C string literal."""
    out = []
    for ch in text:
        c = ord(ch)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 32 <= c < 127:
            out.append(ch)
        else:
            out.append("".join("\\%03o" % b for b in ch.encode("utf-8")))
    return "".join(out)


IDENT = r"[A-Za-z_][A-Za-z0-9_]*\Z"
NAMESPACE = r"(|[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*)\Z"


def run(argv=None):
    """main, with every failure as one line and a non-zero status."""
    try:
        return main(argv)
    except OSError as e:
        where = " (%s)" % shown(e.filename) if e.filename else ""
        raise SystemExit("codegen: %s%s" % (e.strerror or e, where))
    except MemoryError:
        raise SystemExit("codegen: out of memory")
    except KeyboardInterrupt:
        raise SystemExit("codegen: interrupted")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--exe", help="PS-X EXE (game variant)")
    src.add_argument("--rom", help="ROM image (BIOS variant)")
    ap.add_argument("--elf", action="append", default=[], help="take the ELF's function symbols as seeds")
    ap.add_argument("--seed", action="append", default=[], help="extra entry point (hex)")
    ap.add_argument("--longjmp", action="append", default=[], help="entry of a register-restoring jump function (hex)")
    ap.add_argument("--name", default="Game", help="file prefix (BIOS: symbol prefix)")
    ap.add_argument("--namespace", default="", help="C++ namespace for the functions and tables")
    ap.add_argument("--files", type=int, help="number of function source files (default: one per %d bytes of "
                    "text, at least 4)" % TEXT_PER_FILE)
    ap.add_argument("--count-files", action="store_true",
                    help="print the number of function files the input wants (at least --files) and stop")
    ap.add_argument("--ram", type=int, choices=sorted(RAM_BYTES), default=2,
                    help="MiB of main RAM the game runs with (8: the 8 MB RAM package)")
    ap.add_argument("--model", default="OPENBIOS", help="BIOS model token")
    ap.add_argument("--kernel", help="ROM: kernel copy RAM:ROMOFFSET:LENGTH (hex), runs at physical RAM addresses")
    ap.add_argument("--shell", help="ROM: shell copy RAM:ROMOFFSET:LENGTH (hex), runs at KSEG0 RAM addresses")
    ap.add_argument("--patch-range", action="append", default=[],
                    help="ROM: kernel bytes that may differ from the ROM copy, LO:HI (hex) or @DATA_SYMBOL")
    ap.add_argument("--shell-anchor", help="ROM: entry of the shell that the boot skip answers (hex or @SYMBOL)")
    ap.add_argument("--deliver-event-anchor",
                    help="ROM: return point for event handlers called by DeliverEvent HLE (hex or @SYMBOL)")
    ap.add_argument("--out")
    args = ap.parse_args(argv)
    for opt, value, pattern in (("name", args.name, IDENT), ("namespace", args.namespace, NAMESPACE)):
        if not re.match(pattern, value):
            raise SystemExit("codegen: --%s %s is not a C++ %s" % (opt, shown(value), "name" if opt == "name"
                                                                    else "namespace"))
    if args.count_files:
        # From the header alone (the build asks this when it configures).
        if args.exe:
            f, head = exe_header(args.exe, args.ram)
            f.close()
            size = struct.unpack_from("<I", head, 0x1C)[0]
        else:
            size = len(load_rom(args.rom)[0].data)
        print(max(args.files or 1, file_count(size, None)))
        return 0
    if not args.out:
        raise SystemExit("codegen: --out is required")

    if args.exe:
        img, entry = load_exe(args.exe, args.ram)
    else:
        img, entry = load_rom(args.rom)
    bios = img.bios
    for opt in ("kernel", "shell"):
        v = getattr(args, opt)
        if v is None:
            continue
        if not bios:
            raise SystemExit("codegen: --%s needs a ROM image" % opt)
        parts = copy_view(opt, v, args.elf, img.base)
        if len(parts) != 3:
            raise SystemExit("codegen: --%s wants RAM:ROMOFFSET:LENGTH in hex or @NAME" % opt)
        ram, off, ln = parts
        if ram & 3 or off & 3 or ln <= 0 or off + ln > len(img.data) or phys(ram) + ln > 0x800000:
            raise SystemExit("codegen: --%s %s lies outside the image or RAM" % (opt, v))
        setattr(img, opt, (phys(ram), off, ln))
        img._insns.clear()
    img.patch_ranges = []
    for v in args.patch_range:
        if not bios or not img.kernel:
            raise SystemExit("codegen: --patch-range needs a ROM image with --kernel")
        lo, hi = patch_range(v, args.elf)
        k = img.kernel
        if not (k[0] <= lo < hi <= k[0] + k[2]):
            raise SystemExit("codegen: --patch-range %s lies outside the kernel copy" % v)
        img.patch_ranges.append((lo, hi))
    img.patch_ranges.sort()
    # Anchors: the shell entry is compared with the physical address the
    # dispatcher is asked to run; the DeliverEvent anchor becomes the ra of
    # a handler call and is compared with the pc it returns to, so it is kept
    # in the form the code runs at.
    img.shell_anchor = img.deliver_event_anchor = 0
    for opt, attr in (("shell-anchor", "shell_anchor"), ("deliver-event-anchor", "deliver_event_anchor")):
        v = getattr(args, attr)
        if v is None:
            continue
        if not bios:
            raise SystemExit("codegen: --%s needs a ROM image" % opt)
        a = anchor_address(opt, v, args.elf)
        if a & 3 or not img.contains(a) or (a & 0x1FFFFFFF) == 0:
            raise SystemExit("codegen: --%s %s is not a code address of the image" % (opt, v))
        setattr(img, attr, phys(a) if attr == "shell_anchor" else img.run_form(a))
    seeds = {img.run_form(entry)}
    if bios:
        for v in (0xBFC00180, 0xBFC00100, 0xBFC00080):
            if img.contains(v):
                seeds.add(v)
    for e in args.elf:
        for s in elf_function_symbols(e):
            if img.contains(s):
                seeds.add(img.run_form(s))
    for s in args.seed:
        seeds.add(img.run_form(hex_value("seed", s)))
    for a in (img.shell_anchor, img.deliver_event_anchor):
        if a:
            seeds.add(img.run_form(a))
    seeds = set(s for s in seeds if not s & 3)
    funcs = discover(img, seeds)
    for e in sorted(funcs):
        fn = funcs[e]
        i = img.insn(e)
        if fn.stub and i is not None and i.kind != "bad":
            fn.left = "its first transfer has a transfer in its delay slot"
    bodies = {} if bios else alias_groups(img, funcs)
    leave_large(funcs, bodies)
    finish(img, funcs)
    finish(img, bodies)
    for e in sorted(funcs):
        if funcs[e].left:
            sys.stderr.write("codegen: the function at %s is left to the interpreter: %s\n"
                             % (h8(e)[:-1], funcs[e].left))

    em = Emitter(img, funcs, args.name, args.namespace, bios)
    em.bodies = bodies
    em.longjmps = set(phys(hex_value("longjmp", s)) for s in args.longjmp)
    nfiles = file_count(len(img.data), args.files)
    ns_open = ["namespace %s {" % args.namespace, ""] if args.namespace else []
    ns_close = ["}  // namespace %s" % args.namespace, ""] if args.namespace else []
    inp = os.path.basename(args.exe or args.rom)

    out_dir = OutputDir(args.out)
    try:
        order = sorted(funcs)
        # declarations
        decl = [generated_line(inp), "#pragma once", "",
                '#include "runtime/psx_cpu_state.h"', ""] + ns_open
        for e in order:
            if e in bodies:
                decl.append("void %s(CPUState *ctx, uint32_t entry);" % em.body_name(e))
            decl.append("void %s(CPUState *ctx);" % em.fname(e))
            if bios:
                for r in sorted(funcs[e].resume):
                    decl.append("void %s(CPUState *ctx);" % em.cont_name(e, r))
        decl += [""] + ns_close
        out_dir.write("%s_decls.h" % args.name, "\n".join(decl) + "\n")

        # functions, balanced over the files by instruction count
        # (a shared body goes with its lowest entry; the other stubs weigh 1)
        def weight(e):
            if e in bodies:
                return len(bodies[e].addrs) + 1
            return 1 if funcs[e].alias_of is not None else len(funcs[e].addrs) + 1

        total = sum(weight(e) for e in order)
        per = total / nfiles
        groups = [[] for _ in range(nfiles)]
        acc = 0
        for e in order:
            k = min(nfiles - 1, int(acc / per)) if per else 0
            groups[k].append(e)
            acc += weight(e)
        for k in range(nfiles):
            out = header_lines(inp)
            if not bios:
                out.insert(out.index('#include "runtime/psx_dispatch.h"'), '#include "runtime/psx_game_segment.h"')
            out.append('#include "%s_decls.h"' % args.name)
            out.append("")
            out += ns_open
            for e in groups[k]:
                if e in bodies:
                    em.function(bodies[e], out)
                if funcs[e].alias_of is not None:
                    em.alias_stub(funcs[e], out)
                else:
                    em.function(funcs[e], out)
                if bios:
                    for r in sorted(funcs[e].resume):
                        out.append("void %s(CPUState *ctx)" % em.cont_name(e, r))
                        out.append("{")
                        out.append("    ctx->pc = %s;" % h8(img.resume_key(r)))
                        out.append("    %s(ctx);" % em.fname(e))
                        out.append("}")
                        out.append("")
            out += ns_close
            out_dir.write("%s_full_%02d.cpp" % (args.name, k), "\n".join(out) + "\n")
            del out

        if bios:
            text = bios_dispatch(em, funcs, img, args, inp, ns_open, ns_close)
        else:
            text = game_dispatch(em, funcs, img, args, inp, ns_open, ns_close)
        out_dir.write("%s_dispatch.cpp" % args.name, text)
        out_dir.commit(re.compile(r"%s_full_[0-9]{2,}\.cpp\Z" % re.escape(args.name)))
    finally:
        out_dir.discard()
    return 0


# The most instructions one translated function (or shared body) may have:
# a larger one (data that decodes as one long run of code, as a rule) would
# make a host function too large to compile; the interpreter runs it.
MAX_FUNCTION_INSNS = 16384
# Guest text per generated function file (at least): about what the host
# compiler builds at -O3 in under a minute and a few hundred MB.
TEXT_PER_FILE = 8192


def file_count(text_bytes, files):
    """How many function files: files when given, else one per
    TEXT_PER_FILE bytes of text (at least 4)."""
    if files is not None:
        return max(1, files)
    return max(4, -(-text_bytes // TEXT_PER_FILE))


def leave_large(funcs, bodies):
    """Functions and shared bodies over MAX_FUNCTION_INSNS instructions are
    left to the interpreter (as entries without code)."""
    for e in sorted(funcs):
        fn = funcs[e]
        if not fn.stub and fn.alias_of is None and len(fn.addrs) > MAX_FUNCTION_INSNS:
            fn.stub = True
            fn.left = "%d instructions, more than %d" % (len(fn.addrs), MAX_FUNCTION_INSNS)
            fn.addrs = set()
    for root in sorted(bodies):
        body = bodies[root]
        if len(body.addrs) > MAX_FUNCTION_INSNS:
            for m in body.members:
                fn = funcs[m]
                fn.stub = True
                fn.alias_of = None
                fn.addrs = set()
                fn.left = "its shared body has %d instructions, more than %d" % (len(body.addrs), MAX_FUNCTION_INSNS)
            del bodies[root]


class OutputDir:
    """The generated files, written into a temporary folder inside the
    output folder and moved into place together once all of them are
    written (commit); a run that fails leaves the folder as it was. A file
    whose text did not change is not rewritten."""

    def __init__(self, path):
        if os.path.lexists(path) and not os.path.isdir(path):
            raise SystemExit("codegen: --out %s is not a folder" % shown(path))
        self.created = not os.path.isdir(path)
        os.makedirs(path, exist_ok=True)
        self.path = path
        self.tmp = tempfile.mkdtemp(prefix=".codegen-", dir=path)
        self.names = []
        self.changed = []

    def write(self, name, text):
        self.names.append(name)
        dest = os.path.join(self.path, name)
        try:
            if os.path.getsize(dest) == len(text.encode("utf-8")):
                with open(dest, "r", encoding="utf-8") as f:
                    if f.read() == text:
                        return
        except (OSError, UnicodeDecodeError):
            pass
        with open(os.path.join(self.tmp, name), "w", encoding="utf-8") as f:
            f.write(text)
        self.changed.append(name)

    def commit(self, stale):
        """Moves the changed files into place; removes earlier function
        files (names matching stale) that this run did not write."""
        for name in self.changed:
            os.replace(os.path.join(self.tmp, name), os.path.join(self.path, name))
        keep = set(self.names)
        for name in os.listdir(self.path):
            if stale.match(name) and name not in keep:
                os.remove(os.path.join(self.path, name))

    def discard(self):
        shutil.rmtree(self.tmp, ignore_errors=True)
        if self.created:
            try:
                os.rmdir(self.path)  # (only when nothing was moved in)
            except OSError:
                pass


def text_image_lines(img, name):
    """The guest text the game functions were translated from, at its
    physical load address: the reference the text-image guard compares RAM
    with, so that translated code runs only over the code it came from."""
    data = img.data
    out = ["// The text these functions were translated from (%d bytes at %s)." % (len(data), h8(img.base)),
           "extern const char k_psx_game_text_image[%d] =" % (len(data) + 1)]
    if not data:
        out.append('    "";')
    for k in range(0, len(data), 32):
        chunk = "".join("\\%03o" % b for b in data[k:k + 32])
        out.append('    "%s"%s' % (chunk, ";" if k + 32 >= len(data) else ""))
    out.append("")
    out.append("void psx_game_text_image_%s(const uint8_t **bytes, uint32_t *addr, uint32_t *size)" % name)
    out.append("{")
    out.append("    *bytes = reinterpret_cast<const uint8_t *>(k_psx_game_text_image);")
    out.append("    *addr = %s;" % h8(img.base))
    out.append("    *size = %du;" % len(data))
    out.append("}")
    out.append("")
    return out


def game_dispatch(em, funcs, img, args, inp, ns_open, ns_close):
    rows = []  # (addr, resume, range index, fn name)
    ranges = []
    for e in sorted(funcs):
        fn = funcs[e]
        body = em.bodies.get(e)
        if body:
            # One range over the whole shared body for every member's rows; a
            # resume point belongs to the innermost member whose own code
            # holds it.
            lo, hi = min(body.addrs), max(body.addrs) + 4
            ri = len(ranges)
            ranges.append((lo, hi - lo))
            for m in body.members:
                rows.append((m, 0, ri, em.fname(m)))
            for r in sorted(body.resume):
                own = [m for m in body.members if m <= r and r in body.own[m]]
                rows.append((r, r, ri, em.fname(max(own) if own else body.members[0])))
            continue
        if fn.stub or not fn.addrs or fn.alias_of is not None:
            continue
        lo, hi = min(fn.addrs), max(fn.addrs) + 4
        ri = len(ranges)
        ranges.append((lo, hi - lo))
        rows.append((e, 0, ri, em.fname(e)))
        for r in sorted(fn.resume):
            rows.append((r, r, ri, em.fname(e)))
    rows.sort(key=lambda r: (r[0], r[1]))
    lo = img.base
    count = len(img.data) // 4
    index = [0] * count
    for n, (a, _r, _ri, _f) in enumerate(rows):
        o = (a - lo) // 4
        if 0 <= o < count and index[o] == 0:
            index[o] = n + 1
    out = [generated_line(inp),
           "#include <cstdint>", "", '#include "runtime/psx_dispatch.h"', '#include "host/codegen_host.h"',
           '#include "%s_decls.h"' % args.name, ""]
    out += ns_open
    out.append("extern const PsxGameDispatchEntry k_psx_game_dispatch[] = {")
    for a, r, ri, f in rows:
        out.append("    {%s, %s, %du, 1u, %s}," % (h8(a), h8(r), ri, f))
    out.append("    {0u, 0u, 0u, 0u, nullptr},")
    out.append("};")
    out.append("")
    out.append("extern const PsxGameCodeRange k_psx_game_code_ranges[] = {")
    for s, l in ranges:
        out.append("    {%s, %du}," % (h8(s), l))
    if not ranges:
        out.append("    {0u, 0u},")
    out.append("};")
    out.append("")
    out.append("extern const uint32_t k_psx_game_dispatch_index[] = {")
    for k in range(0, count, 16):
        out.append("    " + ", ".join("%d" % v for v in index[k:k + 16]) + ",")
    if not count:
        out.append("    0,")
    out.append("};")
    out.append("")
    out.append("extern const PsxGameTables k_psx_game_tables = {")
    out.append("    k_psx_game_dispatch, %du, k_psx_game_dispatch_index, %du, %s," % (len(rows), count, h8(lo)))
    out.append("    k_psx_game_code_ranges, %du, %s, %s," % (len(ranges), h8(lo), h8(lo + len(img.data))))
    out.append("};")
    out.append("")
    out += text_image_lines(img, args.name)
    out.append("// Installs these tables as the game's (the dispatcher and the RAM-code")
    out.append("// dispatcher look translated game code up in them).")
    out.append("void psx_game_install_%s()" % args.name)
    out.append("{")
    out.append("    psx_cps_mark_game_ctor();")
    out.append("    psx_game_tables_set(&k_psx_game_tables);")
    out.append("}")
    out.append("")
    # The code-generator host's settings for this game, and the three
    # calls start-up makes to it.
    out.append("extern const CodegenHostConfig kCodegenConfig = {")
    out.append('    "%s", "%s", "%s",' % (c_string(args.name), c_string(args.namespace),
                                     c_string(os.path.basename(args.exe))))
    out.append('    "%s",' % img.file_sha256)
    out.append("    %s, %s, %s, %du," % (h8(phys(img.pc0)), h8(lo), h8(lo + len(img.data)), len(funcs)))
    out.append("};")
    out.append("")
    out.append("void psx_game_codegen_setup_apply(::RecompLauncherCGameInfo *record)")
    out.append("{")
    out.append("    korvantel_codegen_host_apply(record, &kCodegenConfig);")
    out.append("}")
    out.append("")
    out.append("void psx_game_codegen_relaunch_or_exit(const char *disc_path)")
    out.append("{")
    out.append("    korvantel_codegen_host_relaunch_or_exit(disc_path);")
    out.append("}")
    out.append("")
    out.append("int psx_game_codegen_forward_if_built(int argc, char **argv)")
    out.append("{")
    out.append("    return korvantel_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);")
    out.append("}")
    out.append("")
    out.append("namespace {")
    out.append("struct GameCpsMark {")
    out.append("    GameCpsMark() { psx_cps_mark_game_ctor(); }")
    out.append("} s_game_cps_mark;")
    out.append("}  // namespace")
    out.append("")
    out += ns_close
    return "\n".join(out) + "\n"


def bios_dispatch(em, funcs, img, args, inp, ns_open, ns_close):
    rows = []
    for e in sorted(funcs):
        fn = funcs[e]
        rows.append((img.table_key(e), em.fname(e)))
        for r in sorted(fn.resume):
            rows.append((img.table_key(r), em.cont_name(e, r)))
    rows.sort()
    dedup = []
    for k, f in rows:
        if dedup and dedup[-1][0] == k:
            continue
        dedup.append((k, f))
    data = img.data
    digest = hashlib.sha256(data).hexdigest()
    fp = (len(data) << 32) | (zlib.crc32(data) & 0xFFFFFFFF)
    n = args.name
    out = [generated_line(inp),
           "#include <cstdint>", "", '#include "runtime/psx_bios_backend.h"', '#include "runtime/psx_dispatch.h"',
           '#include "%s_decls.h"' % n, ""]
    out += ns_open
    out.append("extern const PsxBiosDispatchEntry %s_dispatch_table[] = {" % n)
    for k, f in dedup:
        out.append("    {%s, 0u, %s}," % (h8(k), f))
    out.append("};")
    out.append("")
    sh = img.shell
    shell = (sh[0], sh[0] + sh[2], img.base + sh[1]) if sh else (0, 0, 0)
    out.append("extern const PsxBiosDispatchTable %s_dispatch = {%s_dispatch_table, %du, %s, %s, %s};"
               % (n, n, len(dedup), h8(shell[0]), h8(shell[1]), h8(shell[2])))
    out.append("")
    out.append("void %s_psx_dispatch(CPUState *ctx, uint32_t addr) { psx_dispatch_run(&%s_dispatch, ctx, addr, 0); }" % (n, n))
    out.append("void %s_psx_dispatch_call(CPUState *ctx, uint32_t addr, uint32_t ret)" % n)
    out.append("{")
    out.append("    psx_dispatch_run(&%s_dispatch, ctx, addr, ret);" % n)
    out.append("}")
    out.append("")
    out.append("extern const PsxBiosImage %s_image = {" % n)
    kw = img.kernel
    kwin = (kw[0], kw[0] + kw[2], kw[1]) if kw else (0, 0, 0)
    out.append("    %s, %s, 0x%Xu, %s, %s, %du," % (h8(kwin[0]), h8(kwin[1]), kwin[2], h8(img.shell_anchor),
                                                   h8(img.deliver_event_anchor), len(data)))
    out.append("    0x%016Xull," % fp)
    out.append('    "%s",' % digest)
    out.append('    "%s",' % c_string(args.model))
    out.append("    1u,")
    out.append("};")
    out.append("")
    # One body row per kernel key the dispatcher may run (each entry and
    # each resume point), with the range of the function it belongs to, so
    # that kernel bless can vouch for resume points as well as entries.
    bodies = []
    for e in sorted(funcs):
        fn = funcs[e]
        if img.kernel and not fn.stub and fn.addrs and img._view(phys(e))[0] == "kernel":
            lo, hi = min(fn.addrs), max(fn.addrs) + 4
            for k in [e] + sorted(fn.resume):
                bodies.append((phys(k), lo, hi))
    bodies.sort()
    if bodies:
        out.append("extern const PsxKernelBody %s_kernel_bodies[] = {" % n)
        for b in bodies:
            out.append("    {%s, %s, %s}," % tuple(h8(x) for x in b))
        out.append("};")
        out.append("")
    # Kernel bytes allowed to differ between the RAM copy and the ROM.
    pr = getattr(img, "patch_ranges", [])
    if pr:
        out.append("extern const PsxKernelPatchRange %s_kernel_patch_ranges[] = {" % n)
        for lo, hi in pr:
            out.append("    {%s, %s}," % (h8(lo), h8(hi)))
        out.append("};")
        out.append("")
    out.append("extern const PsxBiosBackend %s_backend = {" % n)
    out.append("    &%s_image, %s_psx_dispatch, %s_psx_dispatch_call, %s, %du, %s, %du,"
               % (n, n, n, ("%s_kernel_bodies" % n) if bodies else "nullptr", len(bodies),
                  ("%s_kernel_patch_ranges" % n) if pr else "nullptr", len(pr)))
    out.append("};")
    out.append("")
    out.append("namespace {")
    out.append("struct %sMark {" % n)
    out.append("    %sMark() { psx_cps_mark_bios_ctor(); }" % n)
    out.append("} s_%s_mark;" % n.lower())
    out.append("}  // namespace")
    out.append("")
    out += ns_close
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.exit(run())
