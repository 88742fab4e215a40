#!/usr/bin/env python3
"""A BIOS profile translated by the code generator.

Reads a BIOS profile (the TOML file config/bios_profile.h describes), finds
its image as the program's reader does (relative paths against the project
root, a missing image looked up by its model token), checks the image
against the profile's SHA-256 and runs the code generator on it with the
profile's copies (the kernel copy: kernel_bless; the shell: other copies
dispatched by RAM address), runtime anchors and seeds:

    bios_profile.py PROFILE --name-only
        prints the backend's symbol prefix (Bios_<out_stem>)
    bios_profile.py PROFILE --out DIR [--name PREFIX] [--files N]
                    [--codegen tools/codegen/codegen.py]
        translates the image into DIR (the model token of the image names
        the backend's model)

The build (bios/CMakeLists.txt) uses both. Exit 1 with one line on stderr
when the profile cannot be used.
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys

try:
    import tomllib
except ImportError:  # Python before 3.11
    tomllib = None

PHYS = 0x1FFFFFFF


class ProfileError(Exception):
    pass


def find_project_root(path):
    start = os.path.dirname(os.path.abspath(path))
    d = start
    for _ in range(8):
        for name in (".gitignore", ".git", "CMakeLists.txt"):
            if os.path.exists(os.path.join(d, name)):
                return d
        parent = os.path.dirname(d)
        if parent == d:
            break
        d = parent
    return start


def model_token(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    if "-" in stem:
        stem = stem[stem.rfind("-") + 1:]
    return stem.upper()


def rom_search(folder, token):
    if not token or not os.path.isdir(folder):
        return None
    for name in os.listdir(folder):
        p = os.path.join(folder, name)
        if os.path.splitext(name)[1].lower() in (".bin", ".rom") and os.path.isfile(p) and model_token(p) == token:
            return p
    return None


def resolve_rom(root, text):
    p = text if os.path.isabs(text) else os.path.join(root, text)
    if os.path.isfile(p):
        return p
    token = model_token(p)
    parent = os.path.dirname(p)
    return rom_search(parent, token) or rom_search(os.path.join(parent, "bios"), token) or p


def hexval(table, key, label, required=True):
    if key not in table:
        if required:
            raise ProfileError("missing %s" % label)
        return None
    v = table[key]
    if not isinstance(v, str):
        raise ProfileError("%s: expected hex string" % label)
    t = v[2:] if v[:2].lower() == "0x" else v
    if not t or not re.fullmatch(r"[0-9a-fA-F]+", t):
        raise ProfileError("%s: expected hex string, got '%s'" % (label, v))
    return int(t, 16)


def read_seeds(path):
    """Hex entries, one a line; '#' starts a comment. A missing file adds none."""
    out = []
    if not os.path.isfile(path):
        return out
    with open(path) as f:
        for n, line in enumerate(f, 1):
            word = line.split("#", 1)[0].strip()
            if not word:
                continue
            t = word[2:] if word[:2].lower() == "0x" else word
            if not re.fullmatch(r"[0-9a-fA-F]{1,8}", t):
                raise ProfileError("%s:%d: not a hex address: %s" % (path, n, word))
            out.append(int(t, 16))
    return out


def codegen_arguments(profile):
    """(name, rom, sha256, args) of a profile; raises ProfileError."""
    if tomllib is None:
        raise ProfileError("reading a BIOS profile needs Python 3.11 or later (tomllib)")
    path = os.path.abspath(profile)
    if not os.path.isfile(path):
        raise ProfileError("config file not found: %s" % path)
    try:
        with open(path, "rb") as f:
            doc = tomllib.load(f)
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise ProfileError("TOML syntax error in %s: %s" % (path, e))
    if "runtime" in doc:
        raise ProfileError("%s: a BIOS profile has no [runtime] block" % path)
    prog = doc.get("program", doc.get("game"))
    if not isinstance(prog, dict):
        raise ProfileError("%s: missing [program] (or [game]) block" % path)
    text = prog.get("rom", prog.get("exe"))
    if not isinstance(text, str):
        raise ProfileError("%s: [program] missing 'rom' or 'exe' field" % path)
    root = find_project_root(path)
    rom = resolve_rom(root, text)
    load = hexval(prog, "load_address", "program.load_address")
    entry = hexval(prog, "entry_pc", "program.entry_pc", False)
    image = doc.get("image", {})
    want = image.get("sha256", "") if isinstance(image, dict) else ""
    if not isinstance(want, str) or not re.fullmatch(r"[0-9a-fA-F]{64}", want):
        raise ProfileError("%s: [image] sha256 must name the image's SHA-256 (64 hex digits)" % path)
    try:
        with open(rom, "rb") as f:
            data = f.read()
    except OSError:
        raise ProfileError("%s: the BIOS image cannot be read: %s" % (path, rom))
    got = hashlib.sha256(data).hexdigest()
    if got != want.lower():
        raise ProfileError("%s: the BIOS image %s has SHA-256 %s, the profile names %s" % (path, rom, got, want.lower()))
    rec = doc.get("recompiler")
    if not isinstance(rec, dict):
        raise ProfileError("%s: missing [recompiler] block" % path)
    if "seeds" not in rec:
        raise ProfileError("%s: [recompiler] missing 'seeds' field" % path)
    seeds_path = rec["seeds"] if os.path.isabs(rec["seeds"]) else os.path.join(root, rec["seeds"])
    name = stem_name(rec.get("out_stem"), text)

    args = ["--model", model_token(rom)]
    base = load & PHYS
    copies = rec.get("address_model", {}).get("copy", []) if isinstance(rec.get("address_model"), dict) else []
    kernel = shell = None
    for c in copies:
        lo = hexval(c, "rom_lo", "address_model.copy.rom_lo")
        hi = hexval(c, "rom_hi", "address_model.copy.rom_hi")
        ram = hexval(c, "ram_lo", "address_model.copy.ram_lo")
        if c.get("dispatch_key") != "ram":
            continue  # dispatched by its ROM address: the ROM's own code
        view = "%X:%X:%X" % (ram, (lo & PHYS) - base, hi - lo)
        if c.get("kernel_bless", False):
            if kernel:
                raise ProfileError("%s: more than one kernel copy (kernel_bless)" % path)
            kernel = view
        else:
            if shell:
                raise ProfileError("%s: more than one shell copy (dispatch_key \"ram\")" % path)
            shell = view
    if kernel:
        args += ["--kernel", kernel]
    if shell:
        args += ["--shell", shell]
    exports = rec.get("runtime_exports", {})
    if isinstance(exports, dict):
        sh = hexval(exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", False)
        de = hexval(exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", False)
        if sh:
            args += ["--shell-anchor", "%X" % sh]
        if de:
            args += ["--deliver-event-anchor", "%X" % de]
    if entry is not None and entry != load:
        args += ["--seed", "%X" % entry]
    for s in read_seeds(seeds_path):
        args += ["--seed", "%X" % s]
    return name, rom, got, args


def profile_name(profile):
    """The symbol prefix alone (no image needed)."""
    if tomllib is None:
        raise ProfileError("reading a BIOS profile needs Python 3.11 or later (tomllib)")
    path = os.path.abspath(profile)
    try:
        with open(path, "rb") as f:
            doc = tomllib.load(f)
    except OSError:
        raise ProfileError("config file not found: %s" % path)
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise ProfileError("TOML syntax error in %s: %s" % (path, e))
    prog = doc.get("program", doc.get("game"))
    rec = doc.get("recompiler")
    if not isinstance(prog, dict) or not isinstance(rec, dict):
        raise ProfileError("%s: missing [program] or [recompiler] block" % path)
    return stem_name(rec.get("out_stem"), prog.get("rom", prog.get("exe")))


def stem_name(stem, text):
    if not isinstance(stem, str) or not stem:
        stem = os.path.basename(text) if isinstance(text, str) else ""
        if len(stem) >= 4 and stem[-4:].lower() in (".bin", ".exe"):
            stem = stem[:-4]
    if not stem:
        raise ProfileError("the profile names no image")
    return "Bios_" + re.sub(r"[^0-9A-Za-z]", "_", stem)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("profile")
    ap.add_argument("--name-only", action="store_true")
    ap.add_argument("--name")
    ap.add_argument("--out")
    ap.add_argument("--files", type=int, default=4)
    ap.add_argument("--codegen", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "codegen",
                                                      "codegen.py"))
    a = ap.parse_args(argv)
    try:
        if a.name_only:
            print(profile_name(a.profile))
            return 0
        if not a.out:
            raise ProfileError("--out is required")
        name, rom, _, args = codegen_arguments(a.profile)
    except ProfileError as e:
        print("bios_profile: %s" % e, file=sys.stderr)
        return 1
    cmd = [sys.executable, a.codegen, "--rom", rom, "--out", a.out, "--name", a.name or name,
           "--files", str(a.files)] + args
    return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
