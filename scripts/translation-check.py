#!/usr/bin/env python3
"""Checks the language files of KorvoPlayer/Assets/lang against en.txt.

Per language it lists the keys of en.txt the file lacks, keys it has that en.txt does not,
keys written twice, entry lines that do not parse, and texts whose markers differ from the
English text: placeholders (%1, %d, {name}), line breaks, escaped quotes, and the spaces at
either end that the code relies on when it joins a text to a number or a name; and keys that
differ only in case (one entry to the player) but carry different texts. A count's further
plural forms ("<plural key>|few", "|many", "|two", "|zero") count as its English plural key.
Exit status 1 when something is wrong.

    python3 scripts/translation-check.py [--quiet] [file.txt ...]
"""
import os
import re
import sys

LANG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "KorvoPlayer", "Assets", "lang")
ENTRY = re.compile(r'^"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*$')
PLACEHOLDER = re.compile(r'%\d+|%[a-z]|\{\w*\}')
PLURAL_FORM = re.compile(r'^(.*)\|(?:zero|two|few|many)$')


def read(path):
    """Entries in file order, the header fields, and the problems found while reading."""
    entries, header, problems = [], {}, []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if line.lower().startswith(("language:", "countries:")):
                name, _, value = line.partition(":")
                header[name.lower()] = value.strip()
            elif line.startswith('"'):
                m = ENTRY.match(line)
                if not m:
                    problems.append("line %d does not parse: %s" % (number, line[:60]))
                elif not m.group(1) or not m.group(2):
                    problems.append("line %d has an empty key or text" % number)
                else:
                    entries.append((m.group(1), m.group(2), number))
            elif line:
                problems.append("line %d is neither an entry nor a header: %s" % (number, line[:60]))
    return entries, header, problems


def markers(text):
    """What must survive translation unchanged."""
    return (sorted(PLACEHOLDER.findall(text)), text.count("\\n"), text.count('\\"'),
            text[:1].isspace(), text[-1:].isspace())


def check(path, english):
    entries, header, problems = read(path)
    for field in ("language", "countries"):
        if not header.get(field):
            problems.append('no "%s:" line' % field)
    seen = {}
    for key, text, number in entries:
        if key in seen:
            problems.append('"%s" twice (lines %d and %d)' % (key, seen[key], number))
        seen[key] = number
        # A further plural form of a count ("<plural key>|few") belongs to its English plural key.
        form = PLURAL_FORM.match(key)
        base = form.group(1) if form and form.group(1) in english else key
        if base not in english:
            problems.append('"%s" is not a key of en.txt (line %d)' % (key, number))
        elif markers(text) != markers(english[base]):
            problems.append('"%s": markers differ from English (line %d): "%s"' % (key, number, text))
    # The player looks keys up without regard to case: keys that differ only in case are one
    # entry, and the last text in the file wins for both.
    texts = {}
    for key, text, number in entries:
        previous = texts.setdefault(key.lower(), (key, text, number))
        if previous[1] != text:
            problems.append('"%s" (line %d) and "%s" (line %d) are one key to the player but have different texts'
                            % (previous[0], previous[2], key, number))
    have = {key for key, _, _ in entries}
    for key in english:
        if key not in have:
            problems.append('"%s" missing' % key)
    return problems


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    english_entries, _, english_problems = read(os.path.join(LANG, "en.txt"))
    english = {key: text for key, text, _ in english_entries}
    if english_problems:
        print("en.txt:\n  " + "\n  ".join(english_problems))
    paths = args or sorted(os.path.join(LANG, n) for n in os.listdir(LANG) if n.endswith(".txt") and n != "en.txt")
    failed = bool(english_problems)
    for path in paths:
        problems = check(path, english)
        failed = failed or bool(problems)
        print("%-14s %s" % (os.path.basename(path), "%d problems" % len(problems) if problems else "complete"))
        if problems and "--quiet" not in sys.argv:
            print("  " + "\n  ".join(problems))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
