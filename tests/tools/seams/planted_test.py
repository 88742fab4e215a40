#!/usr/bin/env python3
"""Builds the planted library and runs the stand-in check over it: the check
must fail and name exactly the planted faults (the drifted stand-in, the
drifted weak reference, the stand-in left beside its real definition and the
weak definition outside a seams file), and nothing else (not the inline
function)."""
import subprocess
import sys

cmake, build_dir, archive, check = sys.argv[1:5]
subprocess.run([cmake, "--build", build_dir, "--target", "seams_planted"], check=True,
               stdout=subprocess.DEVNULL)
r = subprocess.run([sys.executable, check, archive], capture_output=True, text=True)
out = r.stdout
print(out)
assert r.returncode == 1, f"check passed on planted faults (exit {r.returncode})"
lines = [l for l in out.splitlines() if l.startswith("seams check: ") and "problem(s)" not in l]
expect = [
    "stand-in planted_lookup(unsigned int) in",
    "stand-in planted_probe(unsigned int) in",
    "stale stand-in planted_matching(unsigned int, int*) in",
    "weak definition outside a seams file: planted_stray_service() in",
]
for e in expect:
    assert any(e in l for l in lines), f"missing finding: {e}"
assert len(lines) == len(expect), f"unexpected findings: {lines}"
assert "planted_lookup(unsigned int, int*, int*)" in out, "the real signature is not named"
print("planted faults found")
