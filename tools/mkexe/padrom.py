#!/usr/bin/env python3
"""Pad a ROM image with 0xFF bytes to its full size (default 524,288 bytes).

Usage: padrom.py IMAGE [SIZE]
Fails (exit 1) when the image is already larger than SIZE.
"""
import os
import sys


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = argv[0]
    size = int(argv[1], 0) if len(argv) == 2 else 512 * 1024
    try:
        with open(path, "rb") as f:
            data = f.read()
        if len(data) > size:
            print("padrom: error: %s is %d bytes, more than %d" % (path, len(data), size),
                  file=sys.stderr)
            return 1
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data + b"\xFF" * (size - len(data)))
        os.replace(tmp, path)
    except OSError as e:
        print("padrom: error: %s: %s" % (path, e.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
