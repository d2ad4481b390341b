#!/usr/bin/env python3
"""Checks that every quoted #include under KorvoPlayer/Source goes down the layers.

The layers and the files of each are in KorvoPlayer/Source/layers.txt. Prints each include that
goes against them as file:line, and exits 1 when there are more than the file's "allowed" count.
--cycles also lists the include cycles (strongly connected parts of the include graph) and those
whose files lie in more than one folder.
--libraries prints what the build makes of the layers instead (CMake reads it at configure time):
"library NAME USED..." for each static library, bottom first, with the libraries holding the
layers its layers use, then "source FILE LAYER LIBRARY" for each .cpp and .c file. The layers
file's [libraries] section groups layers into libraries; a layer it does not name is a library
of its own.
"""
import argparse
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def parse_layers(path):
    """Returns (ordered layer names, {layer: [patterns]}, {layer: set(uses)}, allowed count).

    The uses are closed: a layer reaches what the layers it uses reach."""
    order, patterns, direct, allowed, _ = read_layers_file(path)
    return order, patterns, close_uses(order, direct), allowed


def read_layers_file(path):
    """Returns (order, patterns, direct uses, allowed counts, [(library, [layers])])."""
    order, patterns, uses, allowed, libraries = [], {}, {}, {}, []
    current, seen_libraries = None, False
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            section = re.fullmatch(r"\[([A-Za-z0-9_-]+)\]", line)
            if section:
                current = section.group(1)
                if current in patterns or (current == "libraries" and seen_libraries):
                    sys.exit(f"{path}:{number}: section {current} named twice")
                if current == "libraries":
                    seen_libraries = True
                else:
                    order.append(current)
                    patterns[current], uses[current] = [], set()
                continue
            key, _, value = line.partition("=")
            key, words = key.strip(), value.split()
            if key in ("allowed", "allowed_cycles_across", "allowed_calls_up") and current is None:
                allowed[key] = int(value)
            elif current is None:
                sys.exit(f"{path}:{number}: '{key}' outside a layer")
            elif current == "libraries":
                if not re.fullmatch(r"[a-z0-9_]+", key) or any(key == k for k, _ in libraries):
                    sys.exit(f"{path}:{number}: '{key}' is not a new library name (lower case, digits, _)")
                libraries.append((key, words))
            elif key == "files":
                patterns[current] += words
            elif key == "uses":
                for w in words:
                    if w not in patterns:
                        sys.exit(f"{path}:{number}: {current} uses {w}, which is not a layer above it in the file")
                uses[current].update(words)
            else:
                sys.exit(f"{path}:{number}: unknown key '{key}'")
    return order, patterns, uses, allowed, libraries


def close_uses(order, direct):
    # A layer may include what the layers it uses may include.
    closed = {}
    for name in order:
        reach = set(direct[name])
        for u in direct[name]:
            reach |= closed[u]
        closed[name] = reach
    return closed


def libraries_of(path):
    """The static libraries: ([names, bottom first], {layer: library}, {library: set(direct uses)},
    {library: set(closed uses)}). Exits with the reason when the grouping cannot be linked one way."""
    order, _, direct, _, listed = read_layers_file(path)
    library = {}
    for name, layers in listed:
        if not layers:
            sys.exit(f"{path}: library {name} holds no layer")
        for layer in layers:
            if layer not in direct:
                sys.exit(f"{path}: library {name} names {layer}, which is not a layer")
            if layer in library:
                sys.exit(f"{path}: layer {layer} is in libraries {library[layer]} and {name}")
            library[layer] = name
    for layer in order:
        if layer not in library:
            if layer in dict(listed):
                sys.exit(f"{path}: layer {layer} is in no library, and a library has its name")
            library[layer] = layer
    names = []
    for layer in order:
        if library[layer] not in names:
            names.append(library[layer])
    uses = {n: set() for n in names}
    for layer in order:
        uses[library[layer]] |= {library[u] for u in direct[layer]} - {library[layer]}
    # The libraries must link one way: a library holding a layer below and one above another
    # library's layer would need that library and be needed by it.
    reach = {}
    visiting = []

    def walk(n):
        if n in reach:
            return reach[n]
        if n in visiting:
            loop = visiting[visiting.index(n):] + [n]
            sys.exit(f"{path}: the libraries use each other: {' -> '.join(loop)}")
        visiting.append(n)
        r = set(uses[n])
        for u in sorted(uses[n]):
            r |= walk(u)
        visiting.pop()
        reach[n] = r
        return r

    for n in names:
        walk(n)
    # Bottom first: every library after the ones it uses.
    ordered = []
    while len(ordered) < len(names):
        for n in names:
            if n not in ordered and reach[n] <= set(ordered):
                ordered.append(n)
                break
    return ordered, library, uses, reach


def specificity(pattern):
    return len(pattern.replace("*", "").replace("?", ""))


def layer_of(rel, patterns):
    best, best_score = None, -1
    for name, pats in patterns.items():
        for p in pats:
            if fnmatch.fnmatchcase(rel, p):
                score = specificity(p)
                if score > best_score:
                    best, best_score = name, score
    return best


def source_files(root):
    for folder, _, names in os.walk(root):
        for n in names:
            if n.endswith((".h", ".cpp", ".hpp", ".c", ".mm")):
                yield os.path.relpath(os.path.join(folder, n), root).replace(os.sep, "/")


def resolve(root, rel, target):
    """The included file relative to root, or None when it is not one of ours."""
    here = os.path.dirname(rel)
    for candidate in (os.path.join(here, target), target):
        norm = os.path.normpath(candidate).replace(os.sep, "/")
        if not norm.startswith("..") and os.path.isfile(os.path.join(root, norm)):
            return norm
    return None


def include_graph(root, files):
    edges = {f: [] for f in files}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as src:
            for number, line in enumerate(src, 1):
                m = INCLUDE.match(line)
                if m:
                    target = resolve(root, f, m.group(1))
                    if target:
                        edges[f].append((number, target))
    return edges


def cycles(edges):
    """Strongly connected parts with more than one file (Tarjan, iterative)."""
    index, low, on_stack, stack, result, counter = {}, {}, set(), [], [], [0]
    for start in edges:
        if start in index:
            continue
        work = [(start, iter(edges[start]))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for _, nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(edges.get(nxt, []))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    part.append(n)
                    if n == node:
                        break
                if len(part) > 1:
                    result.append(sorted(part))
    return result


def print_libraries(root, layers_path, patterns):
    ordered, library, uses, _ = libraries_of(layers_path)
    sources = sorted(f for f in source_files(root) if f.endswith((".cpp", ".c")))
    lines, unplaced = [], []
    for f in sources:
        layer = layer_of(f, patterns)
        if layer is None:
            unplaced.append(f)
        elif re.search(r"\s", f):
            sys.exit(f"{f}: a source file name with a space cannot be listed")
        else:
            lines.append(f"source {f} {layer} {library[layer]}")
    if unplaced:
        sys.exit("in no layer: " + " ".join(unplaced))
    for name in ordered:
        print(" ".join(["library", name] + sorted(uses[name], key=ordered.index)))
    print("\n".join(lines))
    return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source", default=os.path.join(here, "..", "KorvoPlayer", "Source"))
    ap.add_argument("--layers", help="the layers file (default: SOURCE/layers.txt)")
    ap.add_argument("--cycles", action="store_true", help="list include cycles too")
    ap.add_argument("--quiet", action="store_true", help="print only the counts")
    ap.add_argument("--libraries", action="store_true", help="print the libraries and each source's layer")
    args = ap.parse_args()
    root = os.path.normpath(args.source)
    layers_path = args.layers or os.path.join(root, "layers.txt")
    order, patterns, reach, allowed = parse_layers(layers_path)
    if args.libraries:
        return print_libraries(root, layers_path, patterns)

    files = sorted(source_files(root))
    layer = {f: layer_of(f, patterns) for f in files}
    unplaced = [f for f in files if layer[f] is None]
    edges = include_graph(root, files)

    against = []
    for f in files:
        for number, target in edges[f]:
            a, b = layer[f], layer[target]
            if a and b and a != b and b not in reach[a]:
                against.append((f, number, target, a, b))

    if not args.quiet:
        for f in unplaced:
            print(f"{f}: in no layer")
        for f, number, target, a, b in against:
            print(f"{f}:{number}: {a} includes {target} ({b})")
    print(f"includes against the layers: {len(against)} (allowed {allowed.get('allowed', 0)})")
    print(f"files in no layer: {len(unplaced)}")

    if args.cycles:
        # A header and its source are one unit: A.cpp including B.h while B.cpp includes A.h
        # is a cycle although no file includes itself.
        units = {}
        for f, outgoing in edges.items():
            u = os.path.splitext(f)[0]
            units.setdefault(u, [])
            units[u] += [(n, os.path.splitext(t)[0]) for n, t in outgoing if os.path.splitext(t)[0] != u]
        parts = cycles(units)
        across = [p for p in parts if len({os.path.dirname(f) for f in p}) > 1]
        if not args.quiet:
            for p in parts:
                folders = sorted({os.path.dirname(f) or "." for f in p})
                print(f"cycle of {len(p)} units in {', '.join(folders)}: {' '.join(p)}")
        print(f"include cycles: {len(parts)} with {sum(len(p) for p in parts)} units (a header with its source), "
              f"{len(across)} across folders (allowed {allowed.get('allowed_cycles_across', 0)})")

    failed = bool(unplaced) or len(against) > allowed.get("allowed", 0)
    if args.cycles:
        failed |= len(across) > allowed.get("allowed_cycles_across", 0)
    print("layers check: failed" if failed else "layers check: passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
