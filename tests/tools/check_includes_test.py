#!/usr/bin/env python3
"""tools/check-includes on small source trees made here: the layering it must accept and
the includes it must refuse (a climb between folders, between rooms, a circle)."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-includes")

LAYERS = "top\nleft right\nbase\n"
ROOMS = ".\nimage\ncodecs\nexport\n"


def make_tree(root, files):
    for relpath, text in files.items():
        path = os.path.join(root, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def sound_tree():
    return {
        "LAYERS": LAYERS,
        "base/result.h": "#pragma once\n",
        "left/ROOMS": ROOMS,
        "left/support.h": '#include "base/result.h"\n',
        "left/image/raster.h": '#include "left/support.h"\n',
        "left/image/raster.cpp": '#include "left/image/raster.h"\n#include <vector>\n',
        "left/codecs/jpeg.h": '#include "left/image/raster.h"\n',
        "left/codecs/jpeg.cpp": '#include "left/codecs/jpeg.h"\n#include "jpeglib.h"\n',
        "left/export/roads.cpp": '#include "left/codecs/jpeg.h"\n#include "left/image/raster.h"\n',
        "right/scan.h": '#include "base/result.h"\n',
        "top/main.cpp": '#include "left/export/roads.h"\n#include "right/scan.h"\n',
        "left/export/roads.h": "#pragma once\n",
    }


class CheckIncludes(unittest.TestCase):
    def run_tool(self, changes):
        files = sound_tree()
        files.update(changes)
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            done = subprocess.run([sys.executable, TOOL, "--root", root],
                                  capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_accepts_a_sound_tree(self):
        code, out = self.run_tool({})
        self.assertEqual((code, out), (0, ""))

    def test_refuses_each_bad_include(self):
        cases = [
            ("room climbs back up", {"left/image/raster.cpp": '#include "left/codecs/jpeg.h"\n'},
             "left/image/raster.cpp:1: includes left/codecs/jpeg.h: room 'image' lies below room 'codecs'"),
            ("ground climbs into a room", {"left/support.h": '#include "left/export/roads.h"\n'},
             "room '.' lies below room 'export'"),
            ("folder climbs back up", {"base/result.h": '#include "left/support.h"\n'},
             "'base' lies below 'left'"),
            ("peers include each other", {"right/scan.h": '#include "left/support.h"\n'},
             "'right' and 'left' are peers"),
            ("circle inside a room", {
                "left/codecs/png.h": '#include "left/codecs/jpeg.h"\n',
                "left/codecs/jpeg.cpp": '#include "left/codecs/jpeg.h"\n#include "left/codecs/png.h"\n',
                "left/codecs/jpeg.h": '#include "left/codecs/png.h"\n'},
             "circle: left/codecs/jpeg -> left/codecs/png -> left/codecs/jpeg"),
            ("circle through a file's own header", {
                "left/codecs/png.h": "#pragma once\n",
                "left/codecs/png.cpp": '#include "left/codecs/jpeg.h"\n',
                "left/codecs/jpeg.cpp": '#include "left/codecs/png.h"\n'},
             "circle: left/codecs/jpeg -> left/codecs/png -> left/codecs/jpeg"),
            ("file in no room", {"left/stray/odd.h": "#pragma once\n"},
             "left/stray/odd.h: in no room listed in left/ROOMS"),
            ("include of a missing header", {"left/export/roads.cpp": '#include "left/codecs/gone.h"\n'},
             "includes left/codecs/gone.h, which does not exist"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                code, out = self.run_tool(change)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_a_later_line_lets_a_peer_in(self):
        code, out = self.run_tool({
            "LAYERS": LAYERS + "right -> left\n",
            "right/scan.h": '#include "left/support.h"\n'})
        self.assertEqual((code, out), (0, ""))

    def test_loose_files_need_the_ground_line(self):
        code, out = self.run_tool({"left/ROOMS": "image\ncodecs\nexport\n"})
        self.assertEqual(code, 1)
        self.assertIn("left/support.h: in no room listed in left/ROOMS", out)


if __name__ == "__main__":
    unittest.main()
