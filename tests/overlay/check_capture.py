#!/usr/bin/env python3
"""Reads a capture store file and the RAM image it was taken from and prints
one line per window, then the file's FNV-1a-64 signature:

  window LOAD SIZE GUARD BYTES_OK EXECUTED DISPATCH KUSEG KSEG0 KSEG1 SEEDS_OK
  sig XXXXXXXXXXXXXXXX
"""
import base64
import json
import sys


def fnv64(data):
    h = 0x14650FB0739D0383
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    store, ram_path = sys.argv[1], sys.argv[2]
    raw = open(store, 'rb').read()
    ram = open(ram_path, 'rb').read()
    windows = json.loads(raw)
    for w in windows:
        assert w['schema'] == 'korvantel overlay capture v3'
        load = int(w['load_addr'], 16)
        off = load & 0x7FFFFF
        data = base64.b64decode(w['bytes_b64'], validate=True)
        ok = len(data) == w['size'] and data == ram[off:off + w['size']]
        seg = w['dispatch_entry_segments']
        print('window %08X %d %d %d %d %d %d %d %d %d' % (
            load, w['size'], w['guard_bytes'], int(ok), len(w['executed_pcs']),
            len(w['dispatch_entry_pcs']), len(seg['kuseg']), len(seg['kseg0']), len(seg['kseg1']),
            int(w['seeds'] == w['dispatch_entry_pcs'] and w['function_entry_pcs'] == [])))
    print('sig %016X' % fnv64(raw))


if __name__ == '__main__':
    main()
