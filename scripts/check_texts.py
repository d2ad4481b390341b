#!/usr/bin/env python3
"""Finds count texts built without the count helpers and words spelt another way than the
player spells them, so "1 days" and "Favourites" beside "Favorites" cannot come back.

A count text is a number joined to a plural noun ("3 plays"). In the player's C++ it must come
from StringUtil::formatCount or StringUtil::formatTrackCount, in the built-in pages from their
countText; both pick the singular for one. The language files must hold a singular key next to
every plural count key.

The player writes American English: favorite, analyze, visualization, plugin. Every value of the
English language file, the texts of the C++ sources (string literals, not log lines) and of the
built-in pages (string literals and the text between tags) are checked for the other spelling; the
other language files only for forms no other language writes (favourite, analysing), since French
writes "visualisation" and German "Plug-in".

Prints what it checks, each finding as file:line: text, then a total per check; exits 1 when any.

Usage: check_texts.py [--source DIR] [--pages DIR] [--lang DIR]
"""
import argparse
import os
import re
import sys

NOUNS = r"(?:days|plays|times|tracks|songs|albums|artists|genres|items|files|folders|subfolders|playlists|weeks|months|years|entries|results)"

# C++: juce::String (n) + " plays", n << " plays", + " " + TRANS ("Albums"), + TRANS (" times").
CPP_PATTERNS = [
    re.compile(r"String\s*\([^()]*(?:\([^()]*\))?[^()]*\)\s*\+\s*(?:(?:TRANS|juce::translate)\s*\(\s*)?(?:juce::String::fromUTF8\s*\(\s*)?\"\s*" + NOUNS + r"\b", re.I),
    re.compile(r"\+\s*\"\s\"\s*\+\s*(?:TRANS|juce::translate)\s*\(\s*\"\s*" + NOUNS + r"\"", re.I),
    re.compile(r"<<\s*[\w.\->()\[\]]+\s*<<\s*\"\s*" + NOUNS + r"\b", re.I),
    re.compile(r"(?:TRANS|juce::translate)\s*\([^;]*\?\s*\"\s*(?:day|play|time|track|song|album|artist|genre)\"\s*:", re.I),
    # A number and its label drawn side by side: { juce::String (n), TRANS ("Songs") }.
    re.compile(r"\{\s*(?:juce::)?String\s*\([^()]*\)\s*,\s*(?:TRANS|juce::translate)\s*\(\s*\"\s*" + NOUNS + r"\"", re.I),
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


# Other spelling, the player's, and whether no other language writes it (checked in every file).
def _plugin(m):
    return m.group(1) + "lug" + m.group(2).lower() + "n" + m.group(3)


SPELLINGS = [
    ("favourite(s)", "favorite(s)", re.compile(r"\b([Ff])avourit(e|es|ed|ing)?\b"), r"\1avorit\2", True),
    ("analysing", "analyzing", re.compile(r"\b([Aa])nalysing\b"), r"\1nalyzing", True),
    ("analyse(d)", "analyze(d)", re.compile(r"\b([Aa])nalys(e|es|ed)\b"), r"\1nalyz\2", False),
    ("visualisation", "visualization", re.compile(r"\b([Vv])isualis(ation|ations|e|es|ed|er|ers|ing)\b"), r"\1isualiz\2", False),
    ("plug-in(s)", "plugin(s)", re.compile(r"\b([Pp])lug-([Ii])n(s?)\b"), _plugin, False),
]
STRING_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"|\'((?:[^\'\\\n]|\\.)*)\'|`((?:[^`\\]|\\.)*)`')
HTML_TEXT = re.compile(r">([^<>]+)<")
# Names of files and modules are not texts ("visualiser.js").
FILE_NAME = re.compile(r"^[\w./-]+\.(?:js|mjs|css|html|json|png|svg|txt)$")
LANG_VALUE = re.compile(r'^"(?:[^"\\]|\\.)*"\s*=\s*"(.*)"\s*$')


def spelling_findings_in(text, english=True):
    found = []
    for _, _, pattern, right, everywhere in SPELLINGS:
        if english or everywhere:
            for m in pattern.finditer(text):
                found.append((m.group(0), m.expand(right) if isinstance(right, str) else right(m)))
    return found


def code_spellings(root, exts, html=False):
    found = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(exts):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    stripped = line.lstrip()
                    if stripped.startswith(("//", "*", "/*")) or SKIP_LINE.search(line):
                        continue
                    texts = [next(g for g in m.groups() if g is not None) for m in STRING_LITERAL.finditer(line)]
                    if html and name.endswith(".html"):
                        texts += HTML_TEXT.findall(line)
                    for text in texts:
                        if FILE_NAME.match(text):
                            continue
                        for wrong, right in spelling_findings_in(text):
                            found.append(f"{path}:{number}: \"{wrong}\" for \"{right}\": {text.strip()[:90]}")
    return found


def lang_spellings(root):
    found = []
    for name in sorted(os.listdir(root)):
        if not name.endswith(".txt"):
            continue
        path = os.path.join(root, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = LANG_VALUE.match(line.rstrip("\n"))
                if not m:
                    continue
                for wrong, right in spelling_findings_in(m.group(1), english=name == "en.txt"):
                    found.append(f"{path}:{number}: \"{wrong}\" for \"{right}\": {m.group(1)[:90]}")
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    player = os.path.join(os.path.dirname(here), "KorvoPlayer")
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", help="sources to check (default: UI/ for counts, all of Source/ for spellings)")
    parser.add_argument("--pages", default=os.path.join(player, "Assets", "webview", "dist"))
    parser.add_argument("--lang", default=os.path.join(player, "Assets", "lang"))
    args = parser.parse_args()

    count_source = args.source or os.path.join(player, "Source", "UI")
    spelling_source = args.source or os.path.join(player, "Source")
    print("Checking count texts: C++ in " + count_source + ", pages in " + args.pages
          + ", plural keys with their singular in " + args.lang + "/*.txt")
    print("Checking spellings in C++ texts of " + spelling_source + ", the pages and the language files:")
    for wrong, right, _, _, everywhere in SPELLINGS:
        print(f"  {wrong} -> {right} ({'every language file' if everywhere else 'English file'})")

    found = code_findings(count_source, (".cpp", ".h"), CPP_PATTERNS)
    found += code_findings(args.pages, (".js", ".html"), JS_PATTERNS)
    found += lang_findings(args.lang)
    held = [l for l in found if any(h in l.replace(os.sep, "/") for h in HELD)]
    found = [l for l in found if l not in held]
    for line in found:
        print(line)
    for line in held:
        print("held, not counted: " + line)
    print(f"count texts without the helpers: {len(found)}")

    spellings = code_spellings(spelling_source, (".cpp", ".h"))
    spellings += code_spellings(args.pages, (".js", ".html"), html=True)
    spellings += lang_spellings(args.lang)
    for line in spellings:
        print(line)
    print(f"texts in another spelling: {len(spellings)}")
    return 1 if found or spellings else 0


if __name__ == "__main__":
    sys.exit(main())
