"""Generator checks that need no host compiler: identical bytes on a second
run (also for entries sharing one body), an address without code becomes an
unknown-address function, a function that only runs off its end into the
next one keeps its own function, and input that is not a program fails with
a message instead of a traceback."""
import filecmp
import os
import shutil
import subprocess
import sys

gen, exe, tmp, alias_exe = sys.argv[1:5]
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
shutil.rmtree(tmp)
print("generator checks passed")
