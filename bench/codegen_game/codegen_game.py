#!/usr/bin/env python3
"""What Generate costs for a game of realistic size: the code generator's
time and memory on a boot file with 768 KiB of cross-built code, and the
host compiler's on what it wrote.

Builds the guest program of bench/codegen_build (many varied C functions,
compiled with the guest tool chain at -O2) until its text holds at least
--min-text bytes, runs the code generator on it as the build does for a
game's boot file (as many function files as it asks for), and compiles
the largest function file and the dispatch file with the build's command
for generated code, each alone; --all compiles every file with --jobs at
once. Time is wall time, memory each process's peak resident size. Never
part of the test suite.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "codegen_build"))
import codegen_build as cb  # noqa: E402


def measured(cmd, cwd=None):
    """(wall seconds, peak resident MiB, CPU seconds) of a command that
    must succeed."""
    t0 = time.monotonic()
    # The output goes to files, read once the command has ended: a pipe it
    # filled would stop it while this waits.
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        p = subprocess.Popen(cmd, cwd=cwd, stdout=out_file, stderr=err_file)
        _pid, status, usage = os.wait4(p.pid, 0)
        out_file.seek(0)
        err_file.seek(0)
        out, err = out_file.read(), err_file.read()
    p.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.monotonic() - t0
    if p.returncode != 0:
        sys.stderr.write("command failed: %s\n%s%s" % (" ".join(cmd), out.decode(errors="replace"),
                                                      err.decode(errors="replace")))
        sys.exit(1)
    return seconds, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime


def guest_program(a):
    """The guest EXE and ELF with at least a.min_text bytes of text (kept in
    the work folder for the next run with the same size and seed)."""
    stem = "cgg_%d_%d" % (a.min_text, a.seed)
    exe, elf = os.path.join(a.work, stem + ".exe"), os.path.join(a.work, stem + ".elf")
    if os.path.exists(exe) and os.path.exists(elf):
        return exe, elf, cb.text_size(a.readelf, elf)
    # (about 220 bytes of code per function)
    _n, text, exe, elf = cb.build_program(a, stem, a.min_text, a.seed, n=a.min_text // 230)
    return exe, elf, text


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    cb.common_args(ap, 768 * 1024)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--all", action="store_true", help="also compile every generated file")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    # (scripts/bench hands every bench the same arguments; others' are ignored)
    a, _others = ap.parse_known_args()
    a.build, a.source, a.work = (os.path.abspath(x) for x in (a.build, a.source, a.work))
    os.makedirs(a.work, exist_ok=True)

    exe, elf, text = guest_program(a)
    gen = os.path.join(a.work, "gen")
    if os.path.isdir(gen):
        for f in os.listdir(gen):
            os.remove(os.path.join(gen, f))
    codegen = os.path.join(a.source, "tools", "codegen", "codegen.py")
    files = int(cb.run([a.python, codegen, "--exe", exe, "--count-files"]).strip())
    t_gen, m_gen, _cpu = measured([a.python, codegen, "--exe", exe, "--elf", elf, "--out", gen, "--name", "cgg",
                             "--namespace", "kvg_cgg", "--files", str(files)])
    sources = sorted(os.path.join(gen, f) for f in os.listdir(gen) if f.endswith(".cpp"))
    sizes = {s: os.path.getsize(s) for s in sources}
    print("codegen game: text %d KiB, generation %.1f s, %.0f MiB peak; %d files, %.1f MiB of C++" %
          (text // 1024, t_gen, m_gen, len(sources), sum(sizes.values()) / 1048576.0))

    command, args = cb.generated_compile(a.build, gen, os.path.join(a.work, "obj"))

    def compile_one(src):
        cmd, cwd = command(src)
        return measured(cmd, cwd=cwd)

    opt = " ".join(x for x in args if x.startswith("-O"))
    dispatch = os.path.join(gen, "cgg_dispatch.cpp")
    largest = max((s for s in sources if s != dispatch), key=lambda s: sizes[s])
    for label, src in (("largest function file", largest), ("dispatch file", dispatch)):
        t, m, cpu = compile_one(src)
        print("codegen game: %s %s (%.1f MiB): compile %.1f s (%.1f s CPU), %.0f MiB peak (%s)" %
              (label, os.path.basename(src), sizes[src] / 1048576.0, t, cpu, m, opt))
    if a.all:
        t0 = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            done = list(pool.map(compile_one, sources))
        wall = time.monotonic() - t0
        print("codegen game: all %d files: %.0f s with %d jobs, %.0f s of CPU time, largest peak %.0f MiB" %
              (len(sources), wall, a.jobs, sum(c for _, _, c in done), max(m for _, m, _ in done)))


if __name__ == "__main__":
    main()
