#!/usr/bin/env python3
"""The static libraries check_layers.py --libraries makes of a layers file, and the groupings it
refuses, each on a small tree of its own."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "check_layers.py")

LAYERS = """
[a]
files = A/*
[b]
files = B/* A/Special.*
uses = a
[c]
files = C/*
uses = b
[d]
files = D/*
uses = a
"""
FILES = ["A/One.cpp", "A/Special.cpp", "A/Only.h", "B/Two.cpp", "C/Three.c", "D/Four.cpp"]


def run(libraries, files=FILES):
    with tempfile.TemporaryDirectory() as root:
        for f in files:
            os.makedirs(os.path.join(root, os.path.dirname(f)), exist_ok=True)
            open(os.path.join(root, f), "w").close()
        with open(os.path.join(root, "layers.txt"), "w") as out:
            out.write(LAYERS + libraries)
        done = subprocess.run([sys.executable, SCRIPT, "--libraries", "--source", root],
                              capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr


class Libraries(unittest.TestCase):
    def test_groups_and_the_layers_left_alone(self):
        code, out, err = run("[libraries]\nlow = a b\n")
        self.assertEqual(code, 0, err)
        # c and d are libraries of their own; c uses b, which is in low.
        self.assertEqual(out.splitlines(), [
            "library low",
            "library c low",
            "library d low",
            "source A/One.cpp a low",
            "source A/Special.cpp b low",
            "source B/Two.cpp b low",
            "source C/Three.c c c",
            "source D/Four.cpp d d",
        ])

    def test_no_section_is_a_library_per_layer(self):
        code, out, err = run("")
        self.assertEqual(code, 0, err)
        self.assertIn("library c b", out.splitlines())
        self.assertIn("source A/Special.cpp b b", out.splitlines())

    def test_refused(self):
        cases = [
            # a and c together, b between them: each library would need the other.
            ("[libraries]\nends = a c\n", FILES, "the libraries use each other"),
            ("[libraries]\nx = a b\ny = b\n", FILES, "layer b is in libraries x and y"),
            ("[libraries]\nx = a e\n", FILES, "library x names e, which is not a layer"),
            ("[libraries]\nx =\n", FILES, "library x holds no layer"),
            ("[libraries]\nc = a b\n", FILES, "layer c is in no library, and a library has its name"),
            ("", FILES + ["E/Five.cpp"], "in no layer: E/Five.cpp"),
        ]
        for libraries, files, message in cases:
            with self.subTest(message):
                code, out, err = run(libraries, files)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)
                self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
