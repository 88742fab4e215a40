"""Generator checks that need no host compiler: identical bytes on a second
run (also for entries sharing one body), an address without code becomes an
unknown-address function, a function that only runs off its end into the
next one keeps its own function, a function whose first return has another
in its delay slot is left to the interpreter with a line, and odd input
(not a program, a text larger than RAM, a folder, a FIFO, a device, a
missing file, a name that is not UTF-8) fails with one line, a non-zero
status and nothing written; a name with a newline is written escaped."""
import filecmp
import os
import shutil
import struct
import subprocess
import sys

gen, exe, tmp, alias_exe, slot_exe = sys.argv[1:6]
shutil.rmtree(tmp, ignore_errors=True)
os.makedirs(tmp)


def twice(exe, extra, tag):
    a, b = os.path.join(tmp, tag + "a"), os.path.join(tmp, tag + "b")
    args = [sys.executable, gen, "--exe", exe, "--name", "t", "--files", "3"] + extra
    subprocess.run(args + ["--out", a], check=True)
    subprocess.run(args + ["--out", b], check=True)
    names = sorted(os.listdir(a))
    assert names == sorted(os.listdir(b)) and len(names) == 5, names
    for n in names:
        assert filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False), n
    return a, names


a, names = twice(exe, ["--seed", "1F0000", "--seed", "80010002"], "")

text = "".join(open(os.path.join(a, n)).read() for n in names)
assert "void func_001F0000(CPUState *ctx)\n{\n    psx_unknown_dispatch(ctx, 0x001F0000u, 0x001F0000u);\n}" in text, \
    "unreachable seed"
assert "func_00010002" not in text, "misaligned seed must be dropped"
# fall_a runs off its end into fall_b (a call target): two functions, no shared body
assert "psx_alias_body" not in text, "a plain fall-through made a shared body"
aa, names = twice(alias_exe, [], "alias")
assert "psx_alias_body_" in "".join(open(os.path.join(aa, n)).read() for n in names), "no shared body"

bad = os.path.join(tmp, "bad.exe")
with open(bad, "wb") as f:
    f.write(b"not a program")
r = subprocess.run([sys.executable, gen, "--exe", bad, "--out", os.path.join(tmp, "c")],
                   capture_output=True, text=True)
assert r.returncode != 0 and "not a PS-X EXE" in r.stderr and "Traceback" not in r.stderr, r.stderr
# A truncated EXE whose header claims more text than the file holds.
with open(exe, "rb") as f:
    head = f.read(0x900)
trunc = os.path.join(tmp, "trunc.exe")
with open(trunc, "wb") as f:
    f.write(head)
subprocess.run([sys.executable, gen, "--exe", trunc, "--out", os.path.join(tmp, "d")], check=True)

# A return with a return in its delay slot, at a callee and at the entry:
# the function is left to the interpreter with one line, the rest translated.
with open(slot_exe, "rb") as f:
    slot = bytearray(f.read())
callee = struct.unpack_from("<I", slot, 0x18)[0] + 20  # after _start's five instructions
assert struct.unpack_from("<II", slot, 0x800 + 20) == (0x03E00008, 0x03E00008), "slot guest layout"
slot_entry = bytearray(slot)
struct.pack_into("<I", slot_entry, 0x10, callee)
for tag, data in (("callee", slot), ("entry", slot_entry)):
    path = os.path.join(tmp, "slot_%s.exe" % tag)
    with open(path, "wb") as f:
        f.write(data)
    out = os.path.join(tmp, "slot_" + tag)
    r = subprocess.run([sys.executable, gen, "--exe", path, "--name", "t", "--files", "1", "--out", out],
                       capture_output=True, text=True)
    want = "codegen: the function at 0x%08X is left to the interpreter" % (callee & 0x1FFFFFFF)
    assert r.returncode == 0 and r.stderr.count("\n") == 1 and r.stderr.startswith(want), (tag, r.stderr)
    assert sorted(os.listdir(out)) == ["t_decls.h", "t_dispatch.cpp", "t_full_00.cpp"], (tag, os.listdir(out))
    table = open(os.path.join(out, "t_dispatch.cpp")).read()
    assert "func_%08X}" % (callee & 0x1FFFFFFF) not in table, (tag, "a row for the interpreted function")

# Odd input: one line on stderr, a non-zero status, the output folder as it
# was (here: not there, or holding only what an earlier run wrote).
with open(exe, "rb") as f:
    good = f.read()


def with_text(addr, size):
    d = bytearray(good)
    struct.pack_into("<II", d, 0x18, addr, size)
    return bytes(d)


fifo = os.path.join(tmp, "fifo")
os.mkfifo(fifo)
folder = os.path.join(tmp, "folder.exe")
os.mkdir(folder)
cases = [
    # (name, file bytes or None for a path given as is, path, what the line says)
    ("4 GB text", with_text(0x80010000, 0xFFFFFFFF), "t4g.exe", "does not fit in the 2 MiB of RAM"),
    ("text past RAM", with_text(0x80010000, 0x400000), "t4m.exe", "(4194304 bytes at 0x80010000) does not fit"),
    ("load address in I/O", with_text(0x1F801000, 0x100), "tio.exe", "is not in the 2 MiB of RAM"),
    ("header alone", good[:0x400], "short.exe", "is not a PS-X EXE"),
    ("folder", None, folder, "is not a regular file"),
    ("FIFO", None, fifo, "is not a regular file"),
    ("device", None, "/dev/zero", "is not a regular file"),
    ("missing", None, os.path.join(tmp, "missing.exe"), "No such file or directory"),
    ("non-UTF-8 name", good, os.fsdecode(b"bad\xff.exe"), "is not UTF-8"),
]
out = os.path.join(tmp, "odd")
for name, data, path, says in cases:
    if data is not None:
        path = os.path.join(tmp, path)
        with open(path, "wb") as f:
            f.write(data)
    r = subprocess.run([sys.executable, gen, "--exe", path, "--out", out], capture_output=True, text=True, timeout=60)
    lines = r.stderr.splitlines()
    assert r.returncode != 0 and len(lines) == 1 and says in lines[0] and lines[0].startswith("codegen: "), \
        (name, r.returncode, r.stderr)
    assert not os.path.exists(out), (name, "output left behind")
# A run that fails after an earlier one leaves that run's files untouched.
subprocess.run([sys.executable, gen, "--exe", exe, "--out", out, "--files", "2"], check=True)
before = {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)}
r = subprocess.run([sys.executable, gen, "--exe", os.path.join(tmp, "t4m.exe"), "--out", out], capture_output=True)
assert r.returncode != 0 and {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)} == before

# A newline in the boot file's name stays inside the generated comments and
# strings.
odd_name = os.path.join(tmp, "line\nbreak.exe")
with open(odd_name, "wb") as f:
    f.write(good)
nl = os.path.join(tmp, "nl")
subprocess.run([sys.executable, gen, "--exe", odd_name, "--out", nl, "--files", "1"], check=True)
for n in os.listdir(nl):
    for line in open(os.path.join(nl, n)):
        assert "break.exe" not in line or "line\\012break.exe" in line, (n, line)

shutil.rmtree(tmp)
print("generator checks passed")
