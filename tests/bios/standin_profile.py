#!/usr/bin/env python3
"""Writes a BIOS-profile fixture whose image is a stand-in for a retail
BIOS: a copy of our own BIOS under a retail-style name, described the way a
retail profile describes its image (no ELF: the kernel copy, the shell
entry and the DeliverEvent anchor as hex numbers, taken from the BIOS
ELF's symbols by the cross nm).

    standin_profile.py BIOS.BIN BIOS.ELF OUTDIR [--sha256 HEX]

OUTDIR gets .gitignore (so it is its own project root), KVSTAND-0001.BIN,
seeds.txt and profile.toml. --sha256 writes another digest than the
image's (a profile that does not match its image)."""

import hashlib
import os
import shutil
import subprocess
import sys


def symbols(elf):
    out = subprocess.run(["mipsel-linux-gnu-nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return table


def main(argv):
    bin_path, elf, out = argv[1], argv[2], argv[3]
    sha = argv[5] if len(argv) > 5 and argv[4] == "--sha256" else None
    os.makedirs(out, exist_ok=True)
    open(os.path.join(out, ".gitignore"), "w").close()
    shutil.copyfile(bin_path, os.path.join(out, "KVSTAND-0001.BIN"))
    with open(bin_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    s = symbols(elf)
    start, end, load = s["__kernel_start"], s["__kernel_end"], s["__kernel_load"]
    with open(os.path.join(out, "seeds.txt"), "w") as f:
        f.write("# entries the reset code does not reach by calls\n%08X\n" % s["shell_entry"])
    with open(os.path.join(out, "profile.toml"), "w") as f:
        f.write('[program]\nname = "Stand-in retail BIOS"\nrom = "KVSTAND-0001.BIN"\n'
                'load_address = "0xBFC00000"\ntext_size = "0x80000"\n\n'
                '[image]\nsha256 = "%s"\nredistributable = false\n\n'
                '[recompiler]\nseeds = "seeds.txt"\nout_stem = "KVSTAND"\n\n'
                '[[recompiler.address_model.copy]]\nname = "kernel"\nrom_lo = "0x%08X"\nrom_hi = "0x%08X"\n'
                'ram_lo = "0x%08X"\nruntime_base = "0x%08X"\ndispatch_key = "ram"\nkernel_bless = true\n\n'
                '[recompiler.runtime_exports]\nshell_entry_phys = "0x%08X"\ndeliver_event_ret = "0x%08X"\n'
                % ((sha or digest.upper()), load, load + (end - start), start & 0x1FFFFFFF, start & 0x1FFFFFFF,
                   s["shell_entry"] & 0x1FFFFFFF, s["k_deliver_event"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
