#!/usr/bin/env python3
"""Compiles captured overlay code into native shards for the overlay loader.

Reads the capture store (the latest file and its history folder, STORE.d),
translates every captured window with entries (its KSEG0 dispatch entries
and the first word of each run of executed words) into a C shard
(shard_c.py), builds it with gcc or tcc into the shard cache and writes its
"hosted-v1" provenance manifest beside it. Each shard that becomes visible
is announced on standard output as "PSX_SHARD_PUBLISHED <path>"; the run
ends with one "PSX_SHARD_RESULT ok=N failed=N skipped=N" line and exit
status 0 when nothing failed, 1 otherwise (2 on a usage error).

    compile_overlays.py --captures STORE --game-toml FILE --recompiler EXE
        --runtime-include DIR --project-root DIR --out-dir CACHE
        [--cps] --compiler gcc|tcc [--gcc PATH] [--tcc PATH]

The recompiler executable answers the game id, the cache directory tag of
this build and the overlay region floor ("--game-id", "--cache-tag",
"--region-floor"); windows below the floor (the boot executable's image)
are left out. Shards go to
CACHE/<game id>/<tier>/<arch>/<tag>/<region>_<checksum>_<seeds>.so: region
is the window's physical address (the loader looks a region up by the
physical start of its run of loaded pages), checksum the CRC-32 of its bytes, seeds the
CRC-32 of its entry list, so a window translated again with more entries
gets a new name. The architecture tag is PSX_OVERLAY_ARCH_ABI (default
"linux-x64"). A shard already in the cache with its manifest is skipped.
"""

import argparse
import base64
import glob
import json
import os
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shard_c  # noqa: E402

SCHEMA = "korvantel overlay capture v3"
JR_RA = bytes((0x08, 0x00, 0xE0, 0x03))


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def snapshot_files(store):
    files = []
    if os.path.isfile(store):
        files.append(store)
    files += sorted(glob.glob(os.path.join(glob.escape(store + ".d"), "*.json")))
    return files


def windows_of(files):
    """{(load_addr, bytes): set of KSEG0 entries} over all snapshots."""
    found = {}
    for path in files:
        try:
            with open(path, "r", encoding="ascii") as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            say("compile_overlays: skipping %s: %s" % (path, e))
            continue
        if not isinstance(doc, list):
            continue
        for w in doc:
            if not isinstance(w, dict) or w.get("schema") != SCHEMA:
                continue
            try:
                addr = int(w["load_addr"], 16)
                data = base64.b64decode(w["bytes_b64"], validate=True)
                seeds = set(int(s, 16) for s in w["dispatch_entry_segments"]["kseg0"])
                executed = set(int(s, 16) for s in w["executed_pcs"])
            except (KeyError, TypeError, ValueError):
                continue
            # Code entered by a jump the interpreter followed on its own
            # (a call into freshly loaded code) has no dispatch entry: the
            # first executed word stands in for one, and so does the start of
            # a run of executed words right after a return (jr ra and its
            # delay slot). A run that starts inside a function (its earlier
            # words ran before the bitmaps were last cleared) is no entry.
            if executed:
                seeds.add(min(executed))
            for e in executed:
                o = e - addr - 8
                if e - 4 not in executed and 0 <= o <= len(data) - 4 and data[o:o + 4] == JR_RA:
                    seeds.add(e)
            seeds = set(e for e in seeds if (e & 0xE0000000) == 0x80000000)
            if not seeds or len(data) != int(w.get("size", -1)):
                continue
            found.setdefault((addr, data), set()).update(seeds)
    return found


def cache_facts(recompiler, game_toml):
    r = subprocess.run([recompiler, "--game-toml", game_toml, "--game-id", "--cache-tag", "--region-floor"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    lines = r.stdout.splitlines()
    if r.returncode != 0 or len(lines) != 3:
        raise SystemExit("compile_overlays: %s answered %d: %s" % (recompiler, r.returncode, r.stdout.strip()))
    return lines[0], lines[1], int(lines[2], 16)


def build(compiler, cc, include, src, lib):
    if compiler == "tcc":
        cmd = [cc, "-shared", "-I", include, src, "-o", lib]
    else:
        cmd = [cc, "-std=c11", "-O1", "-fPIC", "-shared", "-w", "-I", include, src, "-o", lib]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    return r.returncode, r.stdout


def publish(path, text_or_bytes, tmpdir):
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".tmp-")
    with os.fdopen(fd, "wb") as f:
        f.write(text_or_bytes)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--captures", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--recompiler", required=True)
    ap.add_argument("--runtime-include", required=True)
    ap.add_argument("--project-root", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--cps", action="store_true")
    ap.add_argument("--compiler", choices=("gcc", "tcc"), required=True)
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    args = ap.parse_args(argv)

    cc = args.tcc if args.compiler == "tcc" else (args.gcc or "gcc")
    if not cc:
        raise SystemExit("compile_overlays: --compiler tcc needs --tcc")
    game_id, tag, floor = cache_facts(args.recompiler, args.game_toml)
    arch = os.environ.get("PSX_OVERLAY_ARCH_ABI") or "linux-x64"
    base = os.path.join(args.out_dir, game_id, args.compiler, arch, tag)
    os.makedirs(base, exist_ok=True)

    ok = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="kv-overlays-") as tmpdir:
        for (addr, data), seeds in sorted(windows_of(snapshot_files(args.captures)).items()):
            if (addr & 0x1FFFFFFF) < floor:
                continue  # the boot executable's image, not overlay code
            entries = sorted(seeds)
            checksum = zlib.crc32(data) & 0xFFFFFFFF
            seed_crc = zlib.crc32(",".join("%08X" % s for s in entries).encode()) & 0xFFFFFFFF
            name = "%08X_%08X_%08X" % (addr & 0x1FFFFFFF, checksum, seed_crc)
            lib = os.path.join(base, name + ".so")
            ranges = os.path.join(base, name + ".ranges")
            if os.path.isfile(lib) and os.path.isfile(ranges):
                skipped += 1
                continue
            src_text, records = shard_c.translate_window(data, addr, entries)
            if not records:
                skipped += 1
                continue
            src = os.path.join(tmpdir, name + ".c")
            with open(src, "w") as f:
                f.write(src_text)
            built = os.path.join(tmpdir, name + ".so")
            rc, out = build(args.compiler, cc, args.runtime_include, src, built)
            if rc != 0 or not os.path.isfile(built):
                failed += 1
                say("compile_overlays: %s failed to build (exit %d):" % (name, rc))
                sys.stdout.write(out)
                continue
            # The manifest first: the library is never visible without it.
            publish(ranges, shard_c.manifest_text(records).encode("ascii"), tmpdir)
            with open(built, "rb") as f:
                publish(lib, f.read(), tmpdir)
            ok += 1
            say("compile_overlays: %s: %d function(s) at 0x%08X" % (name, len(records), addr))
            say("PSX_SHARD_PUBLISHED " + lib)
    say("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d" % (ok, failed, skipped))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
