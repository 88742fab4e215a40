#!/usr/bin/env python3
"""Stand-in check over built objects.

A stand-in is a weak definition that the real module's strong definition
replaces at link time. Three mistakes make a stand-in go wrong silently:
- a weak definition that does not live in a seams file (a file whose name
  ends in _seams.c/.cpp), so nobody knows it is there to be replaced;
- a weak definition, or a weak reference, whose parameter list differs from
  the real definition's: the two never meet, no link error is raised and the
  inert body (or a null pointer) stays in the program.

Inline functions, templates and other COMDAT-group members are weak too;
they are not stand-ins and are skipped. Names with C linkage carry no
parameter list and are only checked for where their weak definitions live.

Usage: seams_check.py OBJECT_OR_ARCHIVE...   (exit 0 clean, 1 with findings)
"""
import re
import subprocess
import sys

SEAMS_RE = re.compile(r"_seams\.(c|cc|cpp)(\.o|\.obj)?$|_seams\.o$")


def readelf(path):
    out = subprocess.run(["readelf", "-gsW", path], check=True, capture_output=True, text=True).stdout
    members = {}  # member name -> {"groups": set(section indexes), "syms": [...]}
    cur = None
    single = path.rsplit("/", 1)[-1]
    in_group = False
    for line in out.splitlines():
        m = re.match(r"^File: .*\((.*)\)$", line)
        if m:
            cur = members.setdefault(m.group(1), {"groups": set(), "syms": []})
            continue
        if cur is None:
            cur = members.setdefault(single, {"groups": set(), "syms": []})
        if line.startswith("COMDAT group section"):
            in_group = True
            continue
        if in_group:
            g = re.match(r"^\s+\[\s*(\d+)\]", line)
            if g:
                cur["groups"].add(int(g.group(1)))
                continue
            if not line.strip() or line.strip().startswith("[Index]"):
                if not line.strip():
                    in_group = False
                continue
            in_group = False
        s = re.match(r"^\s*\d+:\s+[0-9a-fA-F]+\s+\d+\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s+(\S+)", line)
        if s:
            typ, bind, ndx, name = s.groups()
            if bind in ("GLOBAL", "WEAK") and typ in ("FUNC", "OBJECT", "NOTYPE", "TLS"):
                cur["syms"].append((typ, bind, ndx, name))
    return members


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines()))


def split_params(demangled):
    """'ns::f(int, char*) const' -> ('ns::f', '(int, char*) const'); variables -> (name, None)."""
    depth = 0
    for i, ch in enumerate(demangled):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0 and not demangled.startswith("("):
            return demangled[:i], demangled[i:]
    return demangled, None


def check(paths):
    weak_defs = []    # (mangled, where)
    weak_refs = []
    strong = {}       # mangled -> where
    for path in paths:
        for member, info in readelf(path).items():
            where = f"{path}({member})" if path.endswith(".a") else path
            for typ, bind, ndx, name in info["syms"]:
                if ndx == "UND":
                    if bind == "WEAK":
                        weak_refs.append((name, where))
                    continue
                if bind == "WEAK":
                    if ndx.isdigit() and int(ndx) in info["groups"]:
                        continue  # inline, template or other COMDAT member
                    weak_defs.append((name, where, member))
                elif ndx not in ("ABS",):
                    strong.setdefault(name, where)
    names = sorted({n for n, *_ in weak_defs} | {n for n, _ in weak_refs} | set(strong))
    dem = demangle(names)
    strong_by_base = {}
    for name, where in strong.items():
        base, params = split_params(dem.get(name, name))
        if params is not None:
            strong_by_base.setdefault(base, []).append((dem.get(name, name), where))

    findings = []
    weak_def_places = {(n, w) for n, w, _ in weak_defs}
    for name, where, member in weak_defs:
        if not SEAMS_RE.search(member):
            findings.append(f"weak definition outside a seams file: {dem.get(name, name)} in {where}")
    for name, where, *_ in weak_defs + [(n, w) for n, w in weak_refs]:
        full = dem.get(name, name)
        base, params = split_params(full)
        if name in strong:
            if (name, where) in weak_def_places:
                findings.append(f"stale stand-in {full} in {where}: the real definition is in "
                                f"{strong[name]} (delete the stand-in; a static library member "
                                f"that only holds the real definition is never linked while it stands)")
            continue
        if params is None:
            continue
        real = strong_by_base.get(base)
        if real:
            others = ", ".join(sorted({f for f, _ in real}))
            findings.append(f"stand-in {full} in {where} never meets the real {others} "
                            f"(parameter lists differ)")
    return sorted(set(findings))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    findings = check(argv[1:])
    for f in findings:
        print(f"seams check: {f}")
    if findings:
        print(f"seams check: {len(findings)} problem(s)")
        return 1
    print(f"seams check: clean ({len(argv) - 1} file(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
