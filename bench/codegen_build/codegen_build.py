#!/usr/bin/env python3
"""Build-time figure of the code generator: generation plus host compilation
of a guest program with at least 64 KiB of code.

Writes a C program of many varied functions (loops, branch chains, structs,
arrays, calls, multiply/divide, 64-bit arithmetic, byte and halfword
traffic), compiles it with the guest tool chain at -O2 into a PS-X EXE,
runs the code generator on it and compiles the generated sources with the
host compile command the build uses for generated code (taken from the build
folder's compile_commands.json), once file after file and once with all
jobs at the same time. Run through the build target bench_codegen_build
(best from a Release build folder); never part of the test suite.
"""
import argparse
import concurrent.futures
import json
import os
import random
import shlex
import subprocess
import sys
import time


def gen_function(rng, k, n_funcs):
    """One guest function in C; the shape is picked from k and rng."""
    shape = k % 8
    c = [rng.randrange(1, 1 << 16) for _ in range(8)]
    callee = (k * 7 + 3) % n_funcs
    call = "f%d(a ^ %du, b)" % (callee, c[0]) if callee < k else "a"
    if shape == 0:  # arithmetic loop with shifts and a data-dependent branch
        body = """
    uint32_t s = a * %du + b;
    for (uint32_t i = 0; i < (b & 31u) + 4u; i++) {
        s = (s << 3) ^ (s >> 5) ^ i;
        if (s & 0x%xu)
            s += %du;
        else
            s -= a;
    }
    return s + %s;""" % (c[1], c[2], c[3], call)
    elif shape == 1:  # table lookups over a byte array
        body = """
    uint32_t h = %du;
    const uint8_t *p = g_bytes + (a & 1023u);
    for (int i = 0; i < 24; i++)
        h = (h * 31u) + p[i] + g_words[(h >> 4) & 255u];
    g_words[a & 255u] = h;
    return h ^ %s;""" % (c[1], call)
    elif shape == 2:  # branch chain (no jump tables for the guest)
        cases = "".join("""
    %sif (sel == %du)
        r = a * %du + (b >> %d);""" % ("else " if j else "", j, c[j % 8], j % 13) for j in range(10))
        body = """
    uint32_t sel = (a ^ b) %% 11u;
    uint32_t r = %du;%s
    return r + %s;""" % (c[1], cases, call)
    elif shape == 3:  # structure traffic
        body = """
    struct item *it = &g_items[a & 63u];
    it->x = (int16_t)(it->x + (int16_t)b);
    it->y = (int16_t)(it->y - %d);
    it->flags ^= (uint8_t)a;
    it->score += (uint32_t)it->x * (uint32_t)it->y;
    if (it->score > %du)
        it->score >>= 1;
    return it->score + it->flags + %s;""" % (c[1] & 127, c[2] << 8, call)
    elif shape == 4:  # divide and multiply
        body = """
    uint32_t d = (b | 1u) + %du;
    int32_t q = (int32_t)a / (int32_t)(d & 0xFFFu | 1u);
    uint32_t m = a %% d;
    return (uint32_t)q * %du + m + %s;""" % (c[1], c[2], call)
    elif shape == 5:  # 64-bit arithmetic through the runtime
        body = """
    uint64_t v = (uint64_t)a * %du + b;
    v ^= v >> 17;
    v += (uint64_t)b << 21;
    return (uint32_t)(v >> 7) ^ (uint32_t)v ^ %s;""" % (c[1], call)
    elif shape == 6:  # memory block work
        body = """
    uint8_t buf[48];
    for (int i = 0; i < 48; i++)
        buf[i] = (uint8_t)(a + i * %du);
    memcpy(g_bytes + ((b & 511u) << 1), buf, 32);
    uint32_t s = 0;
    for (int i = 0; i < 48; i += 3)
        s = s * 5u + buf[i];
    return s + %s;""" % (c[1] & 255, call)
    else:  # nested loops over halfwords with early exit
        body = """
    uint32_t acc = %du;
    for (uint32_t i = 0; i < 8u; i++) {
        for (uint32_t j = 0; j < (a & 7u) + 2u; j++) {
            uint16_t w = g_half[(i * 16u + j + b) & 511u];
            acc += w * (j + 1u);
            if (acc == %du)
                return acc;
        }
        g_half[(i + a) & 511u] = (uint16_t)acc;
    }
    return acc + %s;""" % (c[1], c[2], call)
    return "uint32_t f%d(uint32_t a, uint32_t b)\n{%s\n}\n" % (k, body)


def gen_program(n_funcs, seed):
    rng = random.Random(seed)
    out = ["/* Generated guest program for the code generator's build-time figure. */",
           "#include <stdint.h>", "#include <string.h>", "",
           "struct item { int16_t x, y; uint8_t flags; uint32_t score; };",
           "uint8_t g_bytes[2048];", "uint32_t g_words[256];", "uint16_t g_half[512];",
           "struct item g_items[64];", "volatile uint32_t g_result;", ""]
    out += ["uint32_t f%d(uint32_t a, uint32_t b);" % k for k in range(n_funcs)]
    out.append("")
    for k in range(n_funcs):
        out.append(gen_function(rng, k, n_funcs))
    out.append("typedef uint32_t (*fn_t)(uint32_t, uint32_t);")
    out.append("static fn_t const g_fns[] = {%s};" % ", ".join("f%d" % k for k in range(n_funcs)))
    out.append("""
int main(void)
{
    uint32_t s = 1;
    for (uint32_t k = 0; k < sizeof g_fns / sizeof g_fns[0]; k++)
        s = g_fns[k](s, k);
    g_result = s;
    return 0;
}""")
    return "\n".join(out) + "\n"


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.stderr.write("command failed: %s\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
        sys.exit(1)
    return r.stdout


def text_size(readelf, elf):
    size = 0
    for line in run([readelf, "-S", "-W", elf]).splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 6 and f[1] == ".text":
            size = int(f[5], 16)
    return size


def host_command(build, marker):
    """The build's compile command for a generated source (arguments, the
    source's index, the output's index)."""
    path = os.path.join(build, "compile_commands.json")
    with open(path) as f:
        entries = json.load(f)
    for e in entries:
        if e["file"].endswith(marker):
            args = e.get("arguments") or shlex.split(e["command"])
            while args and os.path.basename(args[0]) in ("ccache", "sccache"):
                args = args[1:]
            src = args.index(e["file"]) if e["file"] in args else None
            out = args.index("-o") + 1
            if src is None:
                src = next(i for i, a in enumerate(args) if a.endswith(marker))
            return args, src, out, e["directory"]
    sys.exit("no compile command for %s in %s" % (marker, path))


def build_program(a, stem, min_text, seed, n=256):
    """Writes and builds the guest program (a.work/<stem>.c, .elf, .exe),
    growing its function count from n until its text holds at least
    min_text bytes; a: the folders and tools (build, source, work, guest_cc,
    readelf, python). Returns (functions, text bytes, exe, elf)."""
    rt = os.path.join(a.source, "tests", "guest", "runtime")
    rt_out = os.path.join(a.build, "guest-runtime")
    include = run([a.guest_cc, "-print-file-name=include"]).strip()
    gflags = ["-march=r3000", "-mno-abicalls", "-fno-pic", "-G0", "-msoft-float", "-nostdlib", "-static",
              "-fno-jump-tables", "-ffreestanding", "-fno-stack-protector", "-nostdinc",
              "-isystem", include, "-isystem", os.path.join(rt, "include")]
    c_src, obj, elf, exe = (os.path.join(a.work, stem + x) for x in (".c", ".o", ".elf", ".exe"))
    while True:
        with open(c_src, "w") as f:
            f.write(gen_program(n, seed))
        run([a.guest_cc] + gflags + ["-O2", "-c", c_src, "-o", obj])
        run([a.guest_cc] + gflags + ["-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments",
                                     "-T", os.path.join(rt, "psx_ram.ld"), "-Wl,-e,_start",
                                     "-Wl,--defsym=__psx_load_addr=0x80010000",
                                     "-o", elf, os.path.join(rt_out, "obj", "crt0.S.o"), obj,
                                     os.path.join(rt_out, "libpsxrt.a")])
        text = text_size(a.readelf, elf)
        if text >= min_text:
            break
        n = n * min_text // max(text, 1) + 16
    run([a.python, os.path.join(a.source, "tools", "mkexe", "mkexe.py"), elf, "-o", exe])
    return n, text, exe, elf


def generated_compile(build, gen, objs):
    """(command, arguments): command(src) gives the build's compile command
    for a generated source of the folder gen (same flags, include folders,
    definitions as the benchmark's generated code), its object in objs, and
    the folder it runs in; arguments is the command's argument list."""
    args, i_src, i_out, cwd = host_command(build, "cg_bench_full_00.cpp")
    old_gen = os.path.dirname(args[i_src])
    args = [x.replace(old_gen, gen) if x.startswith("-I") or x == old_gen else x for x in args]
    if old_gen in args:
        args = [gen if x == old_gen else x for x in args]
    os.makedirs(objs, exist_ok=True)

    def command(src):
        cmd = list(args)
        cmd[i_src] = src
        cmd[i_out] = os.path.join(objs, os.path.basename(src) + ".o")
        return cmd, cwd

    return command, args


def common_args(ap, min_text):
    """The options of the code generator's build benchmarks: folders, tools
    and the guest program's least code size."""
    ap.add_argument("--build", required=True, help="build folder (compile_commands.json, guest runtime)")
    ap.add_argument("--source", required=True, help="project source folder")
    ap.add_argument("--work", required=True, help="scratch folder")
    ap.add_argument("--guest-cc", default="mipsel-linux-gnu-gcc")
    ap.add_argument("--readelf", default="mipsel-linux-gnu-readelf")
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--min-text", type=int, default=min_text, help="least code size in bytes")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    common_args(ap, 64 * 1024)
    ap.add_argument("--files", type=int, default=16, help="generated function files")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--no-serial", action="store_true", help="skip the one-job compilation")
    a = ap.parse_args()
    # (the host compiler runs in the build folder)
    a.build, a.source, a.work = (os.path.abspath(x) for x in (a.build, a.source, a.work))

    os.makedirs(a.work, exist_ok=True)
    n, text, exe, elf = build_program(a, "cgb", a.min_text, a.seed)

    # Generation.
    gen = os.path.join(a.work, "gen")
    if os.path.isdir(gen):
        for f in os.listdir(gen):
            os.remove(os.path.join(gen, f))
    t0 = time.monotonic()
    run([a.python, os.path.join(a.source, "tools", "codegen", "codegen.py"), "--exe", exe, "--elf", elf,
         "--out", gen, "--name", "cgb", "--namespace", "kvg_cgb", "--files", str(a.files)])
    t_gen = time.monotonic() - t0
    sources = sorted(os.path.join(gen, f) for f in os.listdir(gen) if f.endswith(".cpp"))
    gen_bytes = sum(os.path.getsize(s) for s in sources)

    # Host compilation with the build's command for the benchmark's
    # generated code (same flags, include folders, definitions).
    command, args = generated_compile(a.build, gen, os.path.join(a.work, "obj"))

    def compile_one(src):
        run(*command(src))

    load = os.getloadavg()[0]
    t_one = 0.0
    if not a.no_serial:
        t0 = time.monotonic()
        for s in sources:
            compile_one(s)
        t_one = time.monotonic() - t0
    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        list(pool.map(compile_one, sources))
    t_all = time.monotonic() - t0

    opt = [x for x in args if x.startswith("-O")]
    print("guest program: %d functions, text %d bytes; generated %d files, %d KiB of C++" %
          (n, text, len(sources), gen_bytes // 1024))
    print("host flags: %s; load average before compiling %.1f on %d cores" %
          (" ".join(opt + [x for x in args if x in ("-DNDEBUG", "-g")]), load, os.cpu_count() or 1))
    one = "skipped" if a.no_serial else "%.1f s" % t_one
    print("codegen build: generation %.1f s, compile %s (one job), %.1f s (%d jobs), text %d KiB" %
          (t_gen, one, t_all, min(a.jobs, len(sources)), text // 1024))


if __name__ == "__main__":
    main()
