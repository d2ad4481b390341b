#!/usr/bin/env python3
"""Lists the interface text keys the code translates that KorvoPlayer/Assets/lang/en.txt lacks.

Keys are found in two ways: string literals inside a TRANS (...) or translate (...) call (also in
the branches of a ?: written there), and string literals in the tables of files that translate
keys they read from a table (TRANS (entry.label), TRANS (keys[i])). Table strings that are not
keys (patterns, paths) can be listed in IGNORED below. Exit status 1 when something is missing.

    python3 scripts/untranslated-keys.py [--all]
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "KorvoPlayer")
SOURCE = os.path.join(ROOT, "Source")
EN = os.path.join(ROOT, "Assets", "lang", "en.txt")

LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
CALL = re.compile(r'(?:\bTRANS|\bjuce::translate)\s*\(')
INDIRECT = re.compile(r'(?:\bTRANS|\bjuce::translate)\s*\(\s*(\w+)\s*\)')
# A table row: a brace list holding a literal, or a line of an array's initializer.
TABLE_LINE = re.compile(r'^\s*(\{.*"|"[^"]*"\s*,|.*\[\]\s*=\s*\{.*")')
IGNORED = {"General"}  # the command category, not shown


def call_arguments(line, call=CALL):
    """The text of each argument list of the calls on the line (balanced parentheses)."""
    out = []
    for m in call.finditer(line):
        depth, i = 1, m.end()
        while i < len(line) and depth > 0:
            depth += {"(": 1, ")": -1}.get(line[i], 0)
            i += 1
        out.append(line[m.end():i - 1])
    return out


def looks_like_key(text):
    """Table keys start with a capital; lower-case table strings are ids, extensions or
    parameter names, and short all-capital ones are format names."""
    if not text or not text[0].isupper() or re.fullmatch(r'[A-Z0-9]{2,5}', text):
        return False
    return not re.search(r'[/\\*%<>={}\[\]]|^\s|\s$', text)


def key_helpers(lines):
    """Local functions and lambdas that translate one of their parameters, such as
    row (id, icon, "Key") or reportUnavailable ("Key")."""
    names = set()
    for i, line in enumerate(lines):
        for m in INDIRECT.finditer(line):
            param = m.group(1)
            for back in range(i, max(-1, i - 15), -1):
                sig = re.search(r'(?:auto\s+(\w+)\s*=\s*\[[^\]]*\]\s*|(?:::)?(\w+)\s*)\([^;()]*\b' + param + r'\b[^;()]*\)', lines[back])
                if sig and (sig.group(1) or sig.group(2)) not in ("if", "for", "while", "switch", "TRANS", "translate"):
                    names.add(sig.group(1) or sig.group(2))
                    break
    return names


def collect():
    keys = {}
    for folder, _, files in os.walk(SOURCE):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            indirect = any(INDIRECT.search(l) or re.search(r'\bTRANS\s*\(\s*[^"\s)]', l) for l in lines)
            helpers = key_helpers(lines)
            helper_call = re.compile(r'\b(?:' + "|".join(sorted(helpers)) + r')\s*\(') if helpers else None
            for number, line in enumerate(lines, 1):
                where = "%s:%d" % (os.path.relpath(path, ROOT), number)
                for args in call_arguments(line):
                    for m in LITERAL.finditer(args):
                        keys.setdefault(m.group(1), where)
                if helper_call is not None:
                    for args in call_arguments(line, helper_call):
                        for m in LITERAL.finditer(args):
                            if looks_like_key(m.group(1)):
                                keys.setdefault(m.group(1), where + " (helper)")
                if indirect and not CALL.search(line) and TABLE_LINE.match(line) and "logLine" not in line:
                    for m in LITERAL.finditer(line):
                        if looks_like_key(m.group(1)) and m.group(1) not in IGNORED:
                            keys.setdefault(m.group(1), where + " (table)")
    return keys


def english_keys():
    have = set()
    with open(EN, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\s*"((?:[^"\\]|\\.)*)"\s*=', line)
            if m:
                have.add(m.group(1))
    return have


def main():
    keys, have = collect(), english_keys()
    # The table is looked up without regard to case: "plays" finds "Plays".
    have_folded = {k.lower() for k in have}
    missing = sorted(k for k in keys if k.lower() not in have_folded)
    for k in (sorted(keys) if "--all" in sys.argv else missing):
        print('%-50s %s' % ('"' + k + '"', keys[k]))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
