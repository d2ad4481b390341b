#!/usr/bin/env python3
"""Finds count texts built without the count helpers and words spelt another way than the
player spells them, so "1 days" and "Favourites" beside "Favorites" cannot come back.

A count text is a number joined to a plural noun ("3 plays"). In the player's C++ it must come
from StringUtil::formatCount or StringUtil::formatTrackCount, in the built-in pages from their
countText; both pick the form the language's plural rule names (English: the singular for one). The language files must hold a singular key next to
every plural count key.

The player writes American English: favorite, analyze, visualization, plugin. Every value of the
English language file, the texts of the C++ sources (string literals, not log lines) and of the
built-in pages (string literals and the text between tags) are checked for the other spelling; the
other language files only for forms no other language writes (favourite, analysing), since French
writes "visualisation" and German "Plug-in".

Languages with more forms than one and other (Russian: one, few, many) are the rows of the plural
rules table in the player's StringUtil.cpp that name further forms (French there counts 0 as one,
Japanese has other alone: neither needs more keys); their language files must hold every form of every
counted text: the singular key, the plural key and "<plural key>|<form>" for each further form.
The counted texts are the key pairs given to the count helpers in the C++ and, in the pages that
get the player's texts, to countText.

Prints what it checks, each finding as file:line: text, then a total per check; exits 1 when any.

Usage: check_texts.py [--source DIR] [--pages DIR] [--lang DIR] [--rules FILE]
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


# A number joined by a space to a translated key: n << " " << TRANS ("TorrentPeersUnit"). A count
# text when the key's English value is a plural noun ("peers", "files").
CPP_KEYED_COUNT = re.compile(r"(?:String\s*\([^;]*?\)|[\w.\->]+)\s*(?:<<|\+)\s*\"\s\"\s*(?:<<|\+)\s*(?:TRANS|juce::translate)\s*\(\s*\"([^\"]+)\"\s*\)")
PLURAL_VALUE = re.compile(r"^\s*(?:" + NOUNS + r"|[a-z]+s)$", re.I)


def english_values(root):
    values = {}
    path = os.path.join(root, "en.txt")
    if os.path.isfile(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r'^"((?:[^"\\]|\\.)*)"\s*=\s*"(.*)"\s*$', line.rstrip("\n"))
                if m:
                    values[m.group(1)] = m.group(2)
    return values


class KeyedCount:
    """Searches a line like a pattern: a number joined to a key whose English reads as a plural."""

    def __init__(self, values):
        self.values = values

    def search(self, code):
        for m in CPP_KEYED_COUNT.finditer(code):
            value = self.values.get(m.group(1), "")
            if PLURAL_VALUE.match(value) and not value.isupper():  # "LUFS" is a unit
                return m
        return None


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


# The key pairs of counted texts: formatCount (n, " play", " plays"), countLabel (n, "Song", "Songs"),
# formatTrackCount (its keys are "Track" and "tracks"), countText (n, " day", " days") in a page.
CPP_COUNT_CALL = re.compile(r"\b(?:formatCount|countLabel)\s*\((?:[^;\"]|\([^()]*\))*?,\s*\"((?:[^\"\\]|\\.)*)\"\s*,\s*\"((?:[^\"\\]|\\.)*)\"\s*\)")
JS_COUNT_CALL = re.compile(r"\bcountText\s*\((?:[^;\"]|\([^()]*\))*?,\s*\"((?:[^\"\\]|\\.)*)\"\s*,\s*\"((?:[^\"\\]|\\.)*)\"\s*\)")
# A row of the plural rules table: { "Russian", "ru", russianForm, { PluralForm::few, PluralForm::many } }.
RULE_ROW = re.compile(r'\{\s*"([^"]+)"\s*,\s*"[^"]*"\s*,\s*\w+\s*,\s*\{([^{}]*)\}\s*\}')


def plural_rules(path):
    """Language name -> the forms its file holds beyond the singular and the plural key."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    table = text[text.find("pluralRules[]"):]
    return {m.group(1): re.findall(r"PluralForm::(\w+)", m.group(2)) for m in RULE_ROW.finditer(table)}


def counted_pairs(source, pages):
    pairs = {}
    for folder, _, files in os.walk(source):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if re.search(r"\bformatTrackCount\s*\(\s*[^)\s]", text) and not name.startswith("StringUtil"):
                    pairs.setdefault(("Track", "tracks"), path)
                for m in CPP_COUNT_CALL.finditer(text):
                    pairs.setdefault((m.group(1), m.group(2)), path)
    # Only pages the player hands its texts count in the user's language; the others are English.
    for page in sorted(os.listdir(pages)) if os.path.isdir(pages) else []:
        folder = os.path.join(pages, page)
        entry = os.path.join(folder, "index.html")
        if not os.path.isfile(entry):
            continue
        with open(entry, encoding="utf-8", errors="replace") as f:
            if "korvo-strings" not in f.read():
                continue
        for sub, _, files in os.walk(folder):
            for name in sorted(files):
                if name.endswith(".js"):
                    path = os.path.join(sub, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for m in JS_COUNT_CALL.finditer(f.read()):
                            pairs.setdefault((m.group(1), m.group(2)), path)
    return pairs


def form_findings(root, rules, pairs):
    found = []
    for name in sorted(os.listdir(root)):
        if not name.endswith(".txt"):
            continue
        path = os.path.join(root, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        language = next((l.split(":", 1)[1].strip() for l in lines if l.startswith("language:")), "")
        forms = rules.get(language)
        if not forms:
            continue
        keys = {m.group(1).lower() for m in (re.match(r'^"((?:[^"\\]|\\.)*)"\s*=', l) for l in lines) if m}
        for (one, many), where in sorted(pairs.items()):
            wanted = [one, many] + [many + "|" + form for form in forms]
            missing = [k for k in wanted if k.lower() not in keys]
            if missing:
                found.append(f"{path}: {language} count \"{one}\" / \"{many}\" (from {where}) lacks "
                             + ", ".join(f'"{k}"' for k in missing))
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
    parser.add_argument("--rules", default=os.path.join(player, "Source", "Utils", "StringUtil.cpp"),
                        help="the source holding the plural rules table")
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
    found += code_findings(count_source, (".cpp", ".h"), [KeyedCount(english_values(args.lang))])
    found += lang_findings(args.lang)
    held = [l for l in found if any(h in l.replace(os.sep, "/") for h in HELD)]
    found = [l for l in found if l not in held]
    for line in found:
        print(line)
    for line in held:
        print("held, not counted: " + line)
    print(f"count texts without the helpers: {len(found)}")

    rules = plural_rules(args.rules)
    print("Checking plural forms: " + ", ".join(f"{lang} also {'/'.join(forms)}" for lang, forms in sorted(rules.items()) if forms)
          + " for every counted text of " + spelling_source + " and the translated pages")
    pairs = counted_pairs(spelling_source, args.pages)
    forms = form_findings(args.lang, rules, pairs)
    for line in forms:
        print(line)
    print(f"counted texts: {len(pairs)}; missing plural forms: {len(forms)}")

    spellings = code_spellings(spelling_source, (".cpp", ".h"))
    spellings += code_spellings(args.pages, (".js", ".html"), html=True)
    spellings += lang_spellings(args.lang)
    for line in spellings:
        print(line)
    print(f"texts in another spelling: {len(spellings)}")
    return 1 if found or spellings or forms else 0


if __name__ == "__main__":
    sys.exit(main())
