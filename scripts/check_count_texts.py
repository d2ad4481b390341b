#!/usr/bin/env python3
"""Finds count texts built without the count helpers, so "1 days" cannot come back.

A count text is a number joined to a plural noun ("3 plays"). In the player's C++ it must come
from StringUtil::formatCount or StringUtil::formatTrackCount, in the built-in pages from their
countText; both pick the singular for one. The language files must hold a singular key next to
every plural count key. Prints each finding as file:line: text, then a total; exits 1 when any.

Usage: check_count_texts.py [--source DIR] [--pages DIR] [--lang DIR]
"""
import argparse
import os
import re
import sys

NOUNS = r"(?:days|plays|times|tracks|songs|albums|artists|genres|items|files|folders|playlists|weeks|months|years|entries|results)"

# C++: juce::String (n) + " plays", n << " plays", + " " + TRANS ("Albums"), + TRANS (" times").
CPP_PATTERNS = [
    re.compile(r"String\s*\([^()]*(?:\([^()]*\))?[^()]*\)\s*\+\s*(?:(?:TRANS|juce::translate)\s*\(\s*)?(?:juce::String::fromUTF8\s*\(\s*)?\"\s*" + NOUNS + r"\b", re.I),
    re.compile(r"\+\s*\"\s\"\s*\+\s*(?:TRANS|juce::translate)\s*\(\s*\"\s*" + NOUNS + r"\"", re.I),
    re.compile(r"<<\s*[\w.\->()\[\]]+\s*<<\s*\"\s*" + NOUNS + r"\b", re.I),
    re.compile(r"(?:TRANS|juce::translate)\s*\([^;]*\?\s*\"\s*(?:day|play|time|track|song|album|artist|genre)\"\s*:", re.I),
]
# JavaScript: `${n} ${t("tracks")}`, n + " plays", `${n} days`, t(n === 1 ? ...).
JS_PATTERNS = [
    re.compile(r"\$\{[^}]+\}\s*\$\{\s*t\(\s*\"\s*" + NOUNS + r"\"", re.I),
    re.compile(r"\$\{[^}]+\}\s*" + NOUNS + r"\b", re.I),
    re.compile(r"\+\s*\"\s+" + NOUNS + r"\b", re.I),
    re.compile(r"\+\s*t\(\s*\"\s*" + NOUNS + r"\"", re.I),
    re.compile(r"===?\s*1\s*\?\s*\"\s*(?:day|play|time|track|song|album|artist|genre)\"", re.I),
]
# Log lines and texts for the assistant's model are not shown to the user.
SKIP_LINE = re.compile(r"logLine|writeToLog|ErrorLogger|DBG\s*\(|console\.|korvo::log")
# Files another line of work holds just now; their findings are listed apart, not counted.
HELD = ()
PLURAL_KEY = re.compile(r'^"( ' + NOUNS + r')"\s*=')


def code_findings(root, exts, patterns):
    found = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(exts):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    code = line.split("//", 1)[0] if not line.lstrip().startswith("//") else ""
                    if not code or SKIP_LINE.search(code):
                        continue
                    if any(p.search(code) for p in patterns):
                        found.append(f"{path}:{number}: {line.strip()}")
    return found


def lang_findings(root):
    found = []
    for name in sorted(os.listdir(root)):
        if not name.endswith(".txt"):
            continue
        path = os.path.join(root, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        keys = {m.group(1) for m in (re.match(r'^"([^"]*)"\s*=', l) for l in lines) if m}
        for number, line in enumerate(lines, 1):
            m = PLURAL_KEY.match(line)
            if m and m.group(1)[:-1] not in keys:
                found.append(f"{path}:{number}: plural key \"{m.group(1)}\" without \"{m.group(1)[:-1]}\"")
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    player = os.path.join(os.path.dirname(here), "KorvoPlayer")
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=os.path.join(player, "Source", "UI"))
    parser.add_argument("--pages", default=os.path.join(player, "Assets", "webview", "dist"))
    parser.add_argument("--lang", default=os.path.join(player, "Assets", "lang"))
    args = parser.parse_args()

    found = code_findings(args.source, (".cpp", ".h"), CPP_PATTERNS)
    found += code_findings(args.pages, (".js", ".html"), JS_PATTERNS)
    found += lang_findings(args.lang)
    held = [l for l in found if any(h in l.replace(os.sep, "/") for h in HELD)]
    found = [l for l in found if l not in held]
    for line in found:
        print(line)
    for line in held:
        print("held, not counted: " + line)
    print(f"count texts without the helpers: {len(found)}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
