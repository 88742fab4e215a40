#!/usr/bin/env python3
"""Checks debug-server replies saved one per file: each must be one JSON
text whose object begins with the keys "id" and "ok" (in that order).

Usage: check_replies.py FOLDER [ID]   (exit 0 when all pass; the failing
file names are printed otherwise)
"""
import json
import os
import sys


def main():
    folder = sys.argv[1]
    want_id = int(sys.argv[2]) if len(sys.argv) > 2 else None
    bad = []
    names = sorted(os.listdir(folder))
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            text = f.read().decode("utf-8", "replace")
        try:
            pairs = json.loads(text, object_pairs_hook=lambda p: p)
        except ValueError as e:
            bad.append(f"{name}: {e}")
            continue
        if not isinstance(pairs, list) or len(pairs) < 2 or pairs[0][0] != "id" or pairs[1][0] != "ok":
            bad.append(f"{name}: keys {[k for k, _ in pairs][:3] if isinstance(pairs, list) else pairs}")
            continue
        if want_id is not None and pairs[0][1] != want_id:
            bad.append(f"{name}: id {pairs[0][1]}")
    for b in bad:
        print(b)
    print(f"{len(names) - len(bad)} replies parse, {len(bad)} do not")
    return 1 if bad or not names else 0


if __name__ == "__main__":
    sys.exit(main())
