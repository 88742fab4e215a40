#!/usr/bin/env python3
"""Prints the overlay code-generation hash of a game description whose lists
are all empty and whose flags and scalars are all zero, computed from the
category sequence with a plain FNV-1a of its own."""

h = 0x811C9DC5


def feed(data):
    global h
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF


def tag(s):
    feed(s.encode() + b"\0")


def word(v):
    feed((v & 0xFFFFFFFF).to_bytes(4, "little"))


def empty_list(name):
    tag(name)
    word(0)


tag("korvantel-overlay-config-v1")
empty_list("sprite_tag_funcs")
empty_list("mod_function_entry_funcs")
empty_list("cull_bias")
for name in ("cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz",
             "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load",
             "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep",
             "cull_w_imms", "cull_h_imms", "backdrop_x", "backdrop_unsquash"):
    empty_list(name)
tag("flags")
for _ in range(5):
    word(0)
for name in ("signed_x_bounds", "cull_keep", "cull_angle", "aspect_cone"):
    empty_list(name)
for _ in range(17):
    word(0)
empty_list("instruction_patches")
tag("load_charge_batch")
word(0)
word(0)
print("0x%08X" % h)
