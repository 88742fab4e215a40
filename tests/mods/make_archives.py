#!/usr/bin/env python3
"""Fixtures for the package installer and the DEFLATE decoder.

make_archives.py deflate OUTDIR
    Raw DEFLATE streams (zlib, wbits -15) of several inputs at levels 0-9
    and with each strategy: NAME.raw (the input) and NAME.z (the stream).

make_archives.py zips OUTDIR
    Package archives: good ones made by zipfile and the zip program, and
    hostile or broken ones written field by field.
"""
import os
import random
import struct
import subprocess
import sys
import zipfile
import zlib

MANIFEST = b'''format_version = 1
id = "mod.zip"
version = "1.0.0"
name = "Zipped"
[[target]]
game_id = "GAME"
'''

DEV_MANIFEST = b'''format_version = 6
id = "mod.dev"
version = "1.0.0"
name = "Developer only"
[[target]]
game_id = "GAME"
[[feature]]
id = "tools"
name = "Tools"
channel = "developer"
'''


def inputs():
    rnd = random.Random(54)
    text = b''.join(b'line %d of the package text, a little repetitive\n' % i for i in range(3000))
    noise = bytes(rnd.getrandbits(8) for _ in range(100000))
    runs = b''.join(bytes([rnd.getrandbits(2)]) * rnd.randint(1, 300) for _ in range(800))[:100000]
    return {
        'empty': b'',
        'one': b'x',
        'text': text[:100000],
        'noise': noise,
        'runs': runs,
        'short': text[:4095],
        'seam': noise[:65535] + text[:34465],
    }


def deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def make_deflate(out):
    strategies = {
        'filtered': zlib.Z_FILTERED,
        'huffman': zlib.Z_HUFFMAN_ONLY,
        'rle': zlib.Z_RLE,
        'fixed': zlib.Z_FIXED,
    }
    for name, data in inputs().items():
        for level in range(10):
            write(out, '%s_l%d' % (name, level), data, deflate(data, level))
        for sname, strategy in strategies.items():
            write(out, '%s_%s' % (name, sname), data, deflate(data, 6, strategy))
    # Several blocks with a full flush between them (stored markers).
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = inputs()['text']
    z = c.compress(data[:30000]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(data[30000:]) + c.flush()
    write(out, 'flushed', data, z)


def write(out, name, raw, z):
    with open(os.path.join(out, name + '.raw'), 'wb') as f:
        f.write(raw)
    with open(os.path.join(out, name + '.z'), 'wb') as f:
        f.write(z)


# --- ZIP archives written field by field -------------------------------------

def entry(name, data=b'', method=0, **over):
    """One entry: name (str or bytes), data, method 0 or 8; over may set
    flags, crc, csize, usize, payload (the stored bytes), local (False: no
    local header written), extra_central, name_len."""
    e = dict(name=name.encode() if isinstance(name, str) else name, data=data, method=method)
    e.update(over)
    return e


def build(entries, comment=b'', count=None):
    body = bytearray()
    central = bytearray()
    for e in entries:
        data = e['data']
        payload = e.get('payload')
        if payload is None:
            payload = deflate(data) if e['method'] == 8 else data
        crc = e.get('crc', zlib.crc32(data) & 0xFFFFFFFF)
        csize = e.get('csize', len(payload))
        usize = e.get('usize', len(data))
        flags = e.get('flags', 0)
        offset = len(body)
        name = e['name']
        if e.get('local', True):
            body += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, flags, e['method'], 0, 0, crc, csize, usize,
                                len(name), 0) + name + payload
        name_len = e.get('name_len', len(name))
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, flags, e['method'], 0, 0, crc, csize,
                               usize, name_len, 0, 0, 0, 0, e.get('attr', 0), e.get('offset', offset)) + name
    n = len(entries) if count is None else count
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, n, n, len(central), len(body), len(comment)) + comment
    return bytes(body + central + end)


def save(out, name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


def package_files():
    rnd = random.Random(56)
    blob = bytes(rnd.getrandbits(8) for _ in range(5000)) + b'tail' * 3000
    return [('manifest.toml', MANIFEST), ('data/a.bin', blob), ('data/tex/b.txt', b'hello\n' * 500),
            ('empty.dat', b'')]


def with_zipfile(path, method, level=None, folders=False, comment=b'', names=None):
    kwargs = {'compression': method}
    if level is not None:
        kwargs['compresslevel'] = level
    with zipfile.ZipFile(path, 'w', **kwargs) as z:
        if folders:
            z.writestr(zipfile.ZipInfo('data/'), b'')
            z.writestr(zipfile.ZipInfo('data/tex/'), b'')
        for name, data in package_files():
            z.writestr(names.get(name, name) if names else name, data)
        z.comment = comment


class Unseekable:
    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()

    def tell(self):
        raise OSError('unseekable')

    def seek(self, *a):
        raise OSError('unseekable')


def make_zips(out):
    j = lambda n: os.path.join(out, n)
    with_zipfile(j('stored.psxmod'), zipfile.ZIP_STORED)
    for level in (0, 1, 6, 9):
        with_zipfile(j('deflate%d.psxmod' % level), zipfile.ZIP_DEFLATED, level)
    with_zipfile(j('folders.psxmod'), zipfile.ZIP_DEFLATED, folders=True)
    with_zipfile(j('backslash.psxmod'), zipfile.ZIP_DEFLATED, names={'data/tex/b.txt': 'data\\tex\\b.txt'})
    with_zipfile(j('comment.psxmod'), zipfile.ZIP_STORED, comment=b'c' * 65535)
    with open(j('comment.psxmod'), 'rb') as f:
        save(out, 'comment_far.psxmod', f.read() + b'!')  # the end record now starts too far back
    # Sizes and CRCs in data descriptors (flag bit 3): written to a stream
    # that cannot seek.
    with open(j('descriptor.psxmod'), 'wb') as raw:
        with zipfile.ZipFile(Unseekable(raw), 'w', compression=zipfile.ZIP_DEFLATED) as z:
            for name, data in package_files():
                z.writestr(name, data)
    # The zip program: deflated, encrypted, bzip2, and a symbolic link kept
    # as a link (-y).
    src = j('zipsrc')
    os.makedirs(os.path.join(src, 'data'), exist_ok=True)
    for name, data in package_files():
        os.makedirs(os.path.dirname(os.path.join(src, name)) or src, exist_ok=True)
        with open(os.path.join(src, name), 'wb') as f:
            f.write(data)
    os.symlink('/etc/passwd', os.path.join(src, 'data', 'link'))
    names = [n for n, _ in package_files()]
    run = lambda *args: subprocess.run(args, cwd=src, check=True, stdout=subprocess.DEVNULL)
    run('zip', '-q', '-X', '-9', os.path.abspath(j('zipcli.psxmod')), *names)
    run('zip', '-q', '-X', '-P', 'secret', os.path.abspath(j('encrypted.psxmod')), *names)
    run('zip', '-q', '-X', '-Z', 'bzip2', os.path.abspath(j('bzip2.psxmod')), *names)
    run('zip', '-q', '-X', '-y', os.path.abspath(j('symlink.psxmod')), *(names + ['data/link']))

    files = package_files()
    good = [entry(n, d, 8 if len(d) > 100 else 0) for n, d in files]
    save(out, 'crafted_ok.psxmod', build(good))
    # Entry counts: 4,096 accepted, 4,097 refused.
    many = [entry('manifest.toml', MANIFEST)] + [entry('f/%04d' % i, b'%d' % i) for i in range(4095)]
    save(out, 'entries4096.psxmod', build(many))
    save(out, 'entries4097.psxmod', build(many + [entry('f/extra', b'x')]))
    save(out, 'entries20001.psxmod',
         build(many + [entry('g/%05d' % i, b'%d' % i) for i in range(20001 - len(many))]))
    # Declared sizes summing to exactly 256 MiB pass the directory walk (and
    # fail later, at the missing payload); one byte more does not.
    limit = 268435456
    big = limit - len(MANIFEST)
    save(out, 'sum_limit.psxmod',
         build([entry('manifest.toml', MANIFEST), entry('big.bin', b'', 0, csize=big, usize=big)]))
    save(out, 'sum_over.psxmod',
         build([entry('manifest.toml', MANIFEST), entry('big.bin', b'', 0, csize=big + 1, usize=big + 1)]))
    # Unsafe names.
    for tag, name in (('dotdot', '../evil'), ('abs', '/abs'), ('drive', 'C:x'), ('climb', 'a/../../x'),
                      ('backdotdot', '..\\evil'), ('emptyname', ''), ('nul', 'a\0b')):
        save(out, 'name_%s.psxmod' % tag, build(good + [entry(name, b'evil')]))
    # Broken structures.
    save(out, 'short.psxmod', b'PK\x05\x06' + b'\0' * 17)
    save(out, 'end_only.psxmod', build([]))
    save(out, 'nested_manifest.psxmod', build([entry('pkg/manifest.toml', MANIFEST)]))
    save(out, 'folder_manifest.psxmod', build([entry('manifest.toml/', b'')]))
    save(out, 'bad_count.psxmod', build(good, count=len(good) + 1))
    save(out, 'name_truncated.psxmod', build(good[:1] + [entry('x', b'x', name_len=60000)]))
    save(out, 'stored_sizes.psxmod', build(good + [entry('odd.bin', b'abcd', 0, usize=5)]))
    save(out, 'inflate_more.psxmod', build(good + [entry('d.bin', b'hello' * 100, 8, usize=501)]))
    save(out, 'inflate_less.psxmod', build(good + [entry('d.bin', b'hello' * 100, 8, usize=499)]))
    save(out, 'bad_crc.psxmod', build(good + [entry('c.bin', b'payload', 0, crc=1)]))
    save(out, 'no_local.psxmod', build(good + [entry('l.bin', b'x', 0, offset=10 ** 8)]))
    save(out, 'bad_payload.psxmod', build(good + [entry('p.bin', b'x', 0, csize=10 ** 6, usize=10 ** 6)]))
    save(out, 'method9.psxmod', build(good + [entry('m.bin', b'x', 9)]))
    save(out, 'bad_manifest.psxmod', build([entry('manifest.toml', MANIFEST.replace(b'"1.0.0"', b'"1.0"'))]))
    save(out, 'developer.psxmod', build([entry('manifest.toml', DEV_MANIFEST)]))
    save(out, 'version_slash.psxmod',
         build([entry('manifest.toml', MANIFEST.replace(b'"1.0.0"', b'"1.0.0-a/../../../escape"'))]))
    stored = bytearray(build([entry(n, d, 0) for n, d in files]))
    at = stored.find(b'tailtail')
    stored[at] ^= 0x20
    save(out, 'flipped.psxmod', bytes(stored))
    with open(j('deflate6.psxmod'), 'rb') as f:
        whole = f.read()
    save(out, 'truncated.psxmod', whole[:len(whole) - 30])
    # A second manifest, under its own name or one that lands on it.
    other = MANIFEST.replace(b'"1.0.0"', b'"2.0.0"')
    save(out, 'manifest_twice.psxmod', build(good + [entry('manifest.toml', other)]))
    save(out, 'manifest_dot.psxmod', build(good + [entry('./manifest.toml', other)]))
    save(out, 'manifest_back.psxmod', build(good + [entry('data\\..\\manifest.toml', other)]))
    # A later entry overwrites an earlier one of the same name.
    save(out, 'duplicate.psxmod', build(good + [entry('data/tex/b.txt', b'second\n')]))


def main():
    mode, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    if mode == 'deflate':
        make_deflate(out)
    else:
        make_zips(out)


if __name__ == '__main__':
    main()
