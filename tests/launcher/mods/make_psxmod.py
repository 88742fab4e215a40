"""Writes a mod package archive: a ZIP holding manifest.toml (read from a
file) and, optionally, more members given as NAME=TEXT."""
import sys
import zipfile


def main() -> int:
    if len(sys.argv) < 3:
        print("usage: make_psxmod.py OUT.psxmod MANIFEST [NAME=TEXT ...]", file=sys.stderr)
        return 2
    out, manifest = sys.argv[1], sys.argv[2]
    with open(manifest, "rb") as f:
        text = f.read()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.toml", text)
        for extra in sys.argv[3:]:
            name, _, body = extra.partition("=")
            z.writestr(name, body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
