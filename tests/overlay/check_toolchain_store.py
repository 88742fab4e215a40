#!/usr/bin/env python3
"""Checks a capture store after the overlay host ran: which overlay each
snapshot holds at the overlay address, and the reasons of the addendum.

Usage: check_toolchain_store.py STORE OVLA.BIN OVLB.BIN
Prints "latest X" for the latest file, "history X" for each history file
(X is A, B or -), then "reason R" for each addendum record."""
import base64
import glob
import json
import os
import sys

store, a, b = sys.argv[1:4]
ovl = {"A": open(a, "rb").read(), "B": open(b, "rb").read()}


def which(path):
    for w in json.load(open(path)):
        if w["load_addr"] != "0x80100000":
            continue
        data = base64.b64decode(w["bytes_b64"])
        for name, code in ovl.items():
            if data[:len(code)] == code:
                return name
    return "-"


print("latest", which(store))
for h in sorted(glob.glob(store + ".d/*.json")):
    print("history", which(h))
for line in open(os.path.join(os.path.dirname(store), "overlay_captures.addendum.jsonl")):
    print("reason", json.loads(line)["reason"])
