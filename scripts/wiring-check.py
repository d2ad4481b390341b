#!/usr/bin/env python3
"""Checks that what the player declares is wired up in the player itself (not only in tests).

1. Every callback member (std::function, or an alias of one) that product code declares is
   assigned somewhere in product code (KorvoPlayer/Source), has a default, or says on its line
   (or the comment right above) "optional: <reason>". Members a struct gets by position in a
   braced initialiser count as assigned.
2. Every native a shipped page calls (Assets/webview/dist/<page>) is registered by its host.
3. Every OSC address and HTTP route the remote-control help lists exists in its table.

Known unassigned callbacks are listed in KorvoPlayer/Tests/wiring-unassigned.txt, one
`Class::member` a line; the check fails on a new one and on a listed one that is now assigned
(take it out of the list).

    python3 scripts/wiring-check.py [--list]   # --list prints every unassigned callback
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "KorvoPlayer", "Source")
DIST = os.path.join(ROOT, "KorvoPlayer", "Assets", "webview", "dist")
ALLOW = os.path.join(ROOT, "KorvoPlayer", "Tests", "wiring-unassigned.txt")
MAX_FILE = 4 * 1024 * 1024

# Which product sources register the natives of each shipped page.
PAGE_HOSTS = {
    "home": ["UI/WebViewHomeComponent.cpp", "UI/Shell/MainComponentHome.cpp"],
    "radio": ["UI/WebViewRadioComponent.cpp", "UI/Shell/MainComponentRadio.cpp"],
    "dsp": ["UI/WebViewDSPComponent.cpp", "UI/Shell/MainComponentDspPage.cpp"],
    "stats": ["UI/Statistics/"],
    "llm": ["AI/"],
    "nowplaying": ["UI/NowPlayingPageNatives.cpp", "UI/NowPlayingPageComponent.cpp", "UI/NowPlayingRecentLists.cpp",
                   "UI/Shell/MainComponentNowPlaying.cpp"],
    "demucs": ["Web/DemucsWindow.cpp"],
    "audiogram": ["Web/AudiogramWindow.cpp"],
    "media": ["Web/", "UI/Video/"],
}


def read(path):
    if os.path.getsize(path) > MAX_FILE:
        raise SystemExit(f"wiring-check: {path} is larger than {MAX_FILE} bytes")
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def sources(folder, exts):
    for dirpath, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(exts):
                yield os.path.join(dirpath, name)


def strip_comments(text):
    # Keeps line numbers and string literals; removes // and /* */ comments.
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_template(text, i):
    """text[i] is '<': index after the matching '>'."""
    depth = 0
    while i < len(text):
        if text[i] == "<":
            depth += 1
        elif text[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


DECL_START = re.compile(r"(?m)^[ \t]*(?:mutable\s+)?(std::function\s*<|(?P<alias>[A-Za-z_][\w:]*)\s+(?=[A-Za-z_]\w*\s*(?:[,;=]|\{)))")
CLASS_OPEN = re.compile(r"\b(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)[^;{()]*\{")


def class_at(text, pos, cache):
    """The innermost class or struct whose body holds pos ('' at namespace scope or in a function)."""
    stack = cache.get("stack")
    if stack is None:
        stack = []
        for m in CLASS_OPEN.finditer(text):
            start = m.end() - 1
            depth, j = 0, start
            while j < len(text):
                if text[j] == "{":
                    depth += 1
                elif text[j] == "}":
                    depth -= 1
                    if depth == 0:
                        break
                j += 1
            stack.append((start, j, m.group(2)))
        cache["stack"] = stack
    best = ""
    best_start = -1
    chain = []
    for start, end, name in sorted(stack):
        if start < pos < end:
            chain.append(name)
            best, best_start = name, start
    if best:
        # Inside a member function's body in the class: not a member.
        body_start = best_start
        depth = 0
        for ch in text[body_start:pos]:
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
        if depth != 1:
            return None
    return "::".join(chain)


def find_aliases(texts):
    aliases = set()
    for text in texts.values():
        for m in re.finditer(r"\busing\s+([A-Za-z_]\w*)\s*=\s*std::function\s*<", text):
            aliases.add(m.group(1))
        for m in re.finditer(r"\btypedef\s+std::function\s*<[^;]*>\s*([A-Za-z_]\w*)\s*;", text):
            aliases.add(m.group(1))
    return aliases


def declared_callbacks(path, raw, text, aliases):
    found = []
    cache = {}
    raw_lines = raw.split("\n")
    for m in DECL_START.finditer(text):
        alias = m.group("alias")
        if alias is not None:
            if alias.split("::")[-1] not in aliases:
                continue
            i = m.start("alias") + len(alias)
        else:
            i = skip_template(text, m.end(1) - 1)
        end = text.find(";", i)
        if end < 0:
            continue
        rest = text[i:end]
        if "(" in rest.split("=")[0].split("{")[0]:
            continue  # a function returning a callback
        owner = class_at(text, m.start(), cache)
        if not owner:
            continue  # namespace scope or a local
        line = text.count("\n", 0, m.start())
        for part in split_top(rest):
            nm = re.match(r"\s*([A-Za-z_]\w*)\s*(.*)$", part, re.S)
            if not nm:
                continue
            name, init = nm.group(1), nm.group(2).strip()
            init = init.lstrip("=").strip()
            if init.startswith("{") and init.endswith("}"):
                init = init[1:-1].strip()
            has_default = init not in ("", "nullptr", "{}")
            note = raw_lines[line] + ("\n" + raw_lines[line - 1] if line > 0 else "")
            optional = re.search(r"//.*\boptional:\s*\S", note, re.I) is not None
            found.append((owner, name, os.path.relpath(path, ROOT), line + 1, has_default, optional))
    return found


def split_top(text):
    parts, depth, cur = [], 0, []
    for ch in text:
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    parts.append("".join(cur))
    return parts


def braced_structs(all_code):
    """Names of types built somewhere with a braced initialiser that is not empty (members set by
    position): `Host { a, b }`, `Host host { a, b }`, `Foo::Host { ... }`."""
    names = set()
    for m in re.finditer(r"(?<![\w:])(?:[A-Za-z_]\w*::)*([A-Z]\w*)\s*(?:[a-z_]\w*\s*)?\{\s*[^}\s]", all_code):
        before = all_code[max(0, m.start() - 12):m.start()]
        if re.search(r"\b(struct|class|union|enum|namespace)\s+$", before) or re.match(r"[A-Z]\w*\s*\{\s*(public|private|protected)\b", m.group(0)):
            continue  # the type's own definition
        names.add(m.group(1))
    # setHooks ({ ... }) where setHooks takes one of these types.
    takes = {}
    for m in re.finditer(r"\b([a-z]\w*)\s*\(\s*(?:const\s+)?(?:[A-Za-z_]\w*::)*([A-Z]\w*)\s*&{0,2}\s*[a-z_]\w*\s*\)", all_code):
        takes.setdefault(m.group(1), set()).add(m.group(2))
    for m in re.finditer(r"\b([a-z]\w*)\s*\(\s*\{\s*[^}\s]", all_code):
        names |= takes.get(m.group(1), set())
    return names


def check_callbacks(texts, raws):
    aliases = find_aliases(texts)
    decls = []
    for path, text in texts.items():
        if path.endswith(".h"):
            decls += declared_callbacks(path, raws[path], text, aliases)
    all_code = "\n".join(texts.values())
    # One pass: names assigned through an object (x.name = ..., p->name = ..., { .name = ... }).
    through = set(re.findall(r"(?:\.|->)\s*([A-Za-z_]\w*)\s*=(?!=)", all_code))
    # Names assigned bare (or moved in by a constructor), per file: they count only in the files
    # of the class that declares them.
    bare = {p: set(re.findall(r"(?<![\w.>])([A-Za-z_]\w*)\s*(?:=(?!=)|\(\s*std::move\b)", t)) for p, t in texts.items()}
    # Host/Hooks structs filled by position in a braced initialiser.
    braced = braced_structs(all_code)
    unassigned = []
    for owner, name, rel, line, has_default, optional in decls:
        if has_default or optional or name in through or owner.split("::")[-1] in braced:
            continue
        own = [p for p, t in texts.items() if p.endswith(rel.split("/")[-1]) or (owner.split("::")[0] + "::") in t]
        if any(name in bare[p] for p in own):
            continue
        unassigned.append((f"{owner}::{name}", f"{rel}:{line}"))
    return sorted(set(unassigned))


# Natives every page host gets from the shared helpers.
COMMON_HOSTS = ["Web/WebViewNatives.cpp", "Web/WebViewFetch.cpp", "Web/WebViewArtCache.cpp", "Web/ToolWindow.cpp",
                "Compat/WebBrowserComponent.cpp"]


def check_natives(texts):
    problems = []
    for page in sorted(os.listdir(DIST)):
        folder = os.path.join(DIST, page)
        if not os.path.isdir(folder):
            continue
        called = set()
        for js in sources(folder, (".js", ".html", ".mjs")):
            text = read(js)
            # The page's bridge functions: callNative(name, ...) or call(name, ...).
            for m in re.finditer(r"\b(?:callNative|call)\s*\(\s*['\"]([A-Za-z_]\w*)['\"]", text):
                called.add(m.group(1))
        if not called:
            continue
        hosts = PAGE_HOSTS.get(page)
        if hosts is None:
            problems.append(f"page {page}: no host listed in PAGE_HOSTS of this script")
            continue
        host_text = ""
        for h in hosts + COMMON_HOSTS:
            p = os.path.join(SRC, h)
            if os.path.isdir(p):
                host_text += "\n".join(texts[f] for f in texts if f.startswith(p))
            elif p in texts:
                host_text += texts[p]
            else:
                problems.append(f"page {page}: host source {h} does not exist")
        for name in sorted(called):
            if not re.search(r"\"" + re.escape(name) + r"\"", host_text):
                problems.append(f"page {page}: native {name} is called but its host registers none of that name")
    return problems


def normalise_route(path):
    path = re.sub(r"\([^)]*\)|\{[^}]*\}|:[A-Za-z_]\w*|<[^>]*>", "*", path)
    return path.rstrip("/") or "/"


def check_help(texts):
    problems = []
    help_file = os.path.join(SRC, "UI", "Settings", "RemoteControlReference.cpp")
    if help_file not in texts:
        return [f"{help_file} is missing"]
    remote = "\n".join(t for p, t in texts.items() if os.sep + "Remote" + os.sep in p)
    routes = set()
    for m in re.finditer(r"\badd\s*\(\s*\"([A-Z]+)\"\s*,\s*\"(/[^\"]*)\"", remote):
        routes.add((m.group(1), normalise_route(m.group(2))))
    # Routes a table row adds in a loop name their path alone.
    route_paths = {normalise_route(p) for p in re.findall(r"\"(/api/[^\"]*)\"", remote)}
    osc_literals = set(re.findall(r"\"(/[A-Za-z][\w/{}.]*)\"", "\n".join(texts.values())))
    osc_prefixes = {s for s in osc_literals if s.endswith("/")}
    for m in re.finditer(r"\{\s*HelpLine::Code\s*,\s*\"([^\"]*)\"", texts[help_file]):
        line = m.group(1)
        r = re.match(r"\s*(GET|POST|PUT|DELETE|PATCH)\s+(/\S*)", line)
        if r:
            method, listed = r.group(1), r.group(2).split("?")[0]
            # "/a/b|c|d" lists /a/b, /a/c and /a/d.
            head, _, last = listed.rpartition("/")
            for leaf in last.split("|"):
                path = normalise_route(head + "/" + leaf)
                if (method, path) not in routes and path not in route_paths:
                    problems.append(f"help lists route {method} {head}/{leaf}, which no route table has")
            continue
        o = re.match(r"\s*(/[A-Za-z][\w/{}.]*)", line)
        if o:
            address = o.group(1)
            if address in osc_literals:
                continue
            # Addresses made of a prefix and a name the code adds ("/dsp/" + id + "/bypass").
            if "{" in address or any(address.startswith(p) and len(p) > 1 for p in osc_prefixes):
                continue
            problems.append(f"help lists OSC address {address}, which the OSC code neither handles nor sends")
    return problems


def main():
    show_list = "--list" in sys.argv[1:]
    raws = {p: read(p) for p in sources(SRC, (".h", ".cpp"))}
    texts = {p: strip_comments(t) for p, t in raws.items()}

    unassigned = check_callbacks(texts, raws)
    allowed = []
    if os.path.exists(ALLOW):
        for line in read(ALLOW).splitlines():
            line = line.split("#", 1)[0].strip()
            if line:
                allowed.append(line)
    names = {u[0] for u in unassigned}
    failures = []
    for name, where in unassigned:
        if name not in allowed:
            failures.append(f"callback {name} ({where}) is never assigned in product code: wire it, or mark it \"optional: <reason>\"")
    for name in allowed:
        if name not in names:
            failures.append(f"{os.path.relpath(ALLOW, ROOT)} lists {name}, which is assigned now (or gone): take it out")
    failures += check_natives(texts)
    failures += check_help(texts)

    if show_list:
        print(f"unassigned callbacks: {len(unassigned)}")
        for name, where in unassigned:
            print(f"  {name}  {where}")
    for f in failures:
        print("FAIL " + f)
    known = sum(1 for n, _ in unassigned if n in allowed)
    print(f"wiring: {len(unassigned)} unassigned callbacks ({known} listed as known), {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
