#!/usr/bin/env python3
"""Writes a shard source with COUNT empty functions at START, START+4, ...

Usage: gen_shard_funcs.py COUNT START OUT.c
"""
import sys

count, start, out = int(sys.argv[1]), int(sys.argv[2], 16), sys.argv[3]
with open(out, "w") as f:
    f.write('#include "overlay/overlay_abi.h"\n')
    f.write("int overlay_abi(void) { return OVERLAY_ABI_TAG; }\n")
    f.write("void overlay_init(const OverlayShardCallbacks *cb) { (void)cb; }\n")
    f.write("void overlay_flush_cycles(void) {}\n")
    for i in range(count):
        f.write("void func_%08X(CPUState *c) { c->pc = c->gpr[31]; }\n" % (start + 4 * i))
