#!/usr/bin/env python3
"""Checks that the built libraries of the layers call only down.

Reads each archive with nm, and lists every symbol an object needs (undefined in it) that no
library it links defines (its own, and those its library uses in the layers file, on down) but
another library does: the symbol, the library defining it and the object needing it. Symbols no
library defines (the framework's, the system's) are not ours to check. Exits 1 when it lists
more than the layers file's "allowed_calls_up" (0 when it names none).

  check_link_layers.py --layers Source/layers.txt LIBRARY=ARCHIVE [LIBRARY=ARCHIVE ...]

A library may be given more than one archive (a library of its own with a layer's sources).
Archives given with --outside (the framework's) are below every library: a symbol one of them
defines is never reported. With --unity (the build's folder of unity batches, a folder per target), an object that is a
batch is followed by the files of the batch that name the symbol.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import libraries_of, read_layers_file  # noqa: E402

# nm -P: "archive[object]: name type value size"; the object is missing for a lone object file.
LINE = re.compile(r"^(?:.*?\[(?P<object>[^\]]+)\])?:?\s*(?P<name>\S+) (?P<type>\S)(?: |$)")


def read_archive(path):
    """Returns ({defined global symbols}, [(object, undefined symbol)])."""
    out = subprocess.run(["nm", "-P", "-A", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"nm {path}: {out.stderr.strip() or 'failed'}")
    defined, needed = set(), []
    for line in out.stdout.splitlines():
        # The archive's name comes first and may hold spaces; the object follows in brackets.
        rest = line[len(path):] if line.startswith(path) else line
        m = LINE.match(rest)
        if not m:
            continue
        name, kind = m.group("name"), m.group("type")
        if kind == "U":
            needed.append((m.group("object") or os.path.basename(path), name))
        elif kind.isupper() or kind in "ui":
            # Local symbols (lower case) serve only their own object; weak undefined ones
            # (w, v) need no definition.
            defined.add(name)
    return defined, needed


def batch_sources(unity, archive, obj, plain):
    """The sources of a unity batch object that name the symbol's function or class."""
    target = re.sub(r"^lib|\.a$", "", os.path.basename(archive))
    batch = os.path.join(unity, target, re.sub(r"\.o$", "", obj))
    if not os.path.isfile(batch):
        return []
    # "A::b(int) const" -> "b"; an operator is looked for by its class.
    words = [w for w in re.split(r"::", plain.split("(", 1)[0]) if w]
    words = [w for w in words if not w.startswith("operator")] or words
    word = words[-1] if words else plain
    found = []
    with open(batch, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'#include "(.+)"', line)
            if not m:
                continue
            src = os.path.normpath(os.path.join(os.path.dirname(batch), m.group(1)))
            with open(src, encoding="utf-8", errors="replace") as text:
                if word in text.read():
                    found.append(src)
    return found


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    plain = out.stdout.splitlines() if out.returncode == 0 else []
    return dict(zip(names, plain)) if len(plain) == len(names) else {n: n for n in names}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--layers", required=True, help="the layers file")
    ap.add_argument("--unity", help="the folder of unity batches")
    ap.add_argument("--outside", action="append", default=[], metavar="ARCHIVE",
                    help="an archive every library may use (the framework's)")
    ap.add_argument("archives", nargs="+", metavar="LIBRARY=ARCHIVE")
    args = ap.parse_args()
    ordered, _, _, reach = libraries_of(args.layers)
    allowed = read_layers_file(args.layers)[3].get("allowed_calls_up", 0)

    defined, needed = {}, {}
    for item in args.archives:
        library, sep, path = item.partition("=")
        if not sep or library not in reach:
            sys.exit(f"{item}: expected LIBRARY=ARCHIVE with a library of {args.layers} ({' '.join(ordered)})")
        d, n = read_archive(path)
        defined.setdefault(library, set()).update(d)
        needed.setdefault(library, []).extend((obj, name, path) for obj, name in n)

    outside = set()
    for path in args.outside:
        outside |= read_archive(path)[0]

    wrong = []
    checked = 0
    for library in ordered:
        if library not in needed:
            continue
        linked = {library} | reach[library]
        for obj, name, path in needed[library]:
            checked += 1
            if name in outside or any(name in defined.get(lib, ()) for lib in linked):
                continue
            owners = [lib for lib in ordered if name in defined.get(lib, ())]
            if owners:
                wrong.append((library, obj, name, owners, path))

    plain = demangle(sorted({w[2] for w in wrong}))
    for library, obj, name, owners, path in wrong:
        symbol = plain.get(name, name)
        print(f"{library}: {obj} needs {symbol}, defined only in {', '.join(owners)}, which {library} does not link")
        if args.unity:
            for src in batch_sources(args.unity, path, obj, symbol):
                print(f"    named in {src}")
    print(f"undefined symbols read: {checked} in {len(needed)} libraries")
    print(f"calls into a library not linked: {len(wrong)} (allowed {allowed})")
    failed = len(wrong) > allowed
    print("link check: failed" if failed else "link check: passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
