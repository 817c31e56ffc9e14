#!/usr/bin/env python3
"""The layers rule of rules.py on small planted trees: a few libraries in
app/Classes, each case one change to their links or includes, and what the
rule must say of it."""

import copy
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rules  # noqa: E402

APP = rules.APP_CLASSES


def library(sources, link=(), interface=None, folder=APP, kind="STATIC_LIBRARY"):
    return {"type": kind, "folder": folder, "sources": list(sources),
            "link_libraries": list(link),
            "interface_link_libraries": list(link if interface is None else interface)}


# base at the bottom, two screens on it, the shell on top of both, the
# whole app as an interface library, one library outside the folder.
GRAPH = {
    "base": library(["Base.cpp", "Kit.h"]),
    "live": library(["Live.cpp"], ["base"]),
    "devices": library(["Devices.cpp", "Utils/Rows.cpp"], ["base"]),
    "shell": library(["Shell.cpp"], ["live", "devices"]),
    "classes": library([], interface=["shell"], kind="INTERFACE_LIBRARY"),
    "outside": library(["x.cpp"], folder="tools/x"),
}
FILES = {
    "Base.cpp": '#include "Base.h"\n',
    "Base.h": '#include "Kit.h"\n',
    "Kit.h": "",
    "Live.cpp": '#include "Live.h"\n#include "Base.h"\n',
    "Live.h": '#include "Kit.h"\n',
    "Devices.cpp": '#include "Devices.h"\n#include "Utils/Rows.h"\n',
    "Devices.h": "",
    "Utils/Rows.cpp": '#include "Rows.h"\n',
    "Utils/Rows.h": '#include "Base.h"\n',
    "Shell.cpp": '#include "Live.h"\n#include "Devices.h"\n',
}


def links(lib, entries, interface=None):
    def change(graph, files):
        graph[lib]["link_libraries"] = entries
        graph[lib]["interface_link_libraries"] = entries if interface is None else interface
    return change


def includes(path, name):
    def change(graph, files):
        files[path] += '#include "%s"\n' % name
    return change


def both(*changes):
    def change(graph, files):
        for c in changes:
            c(graph, files)
    return change


def stray(path):
    def change(graph, files):
        files[path] = ""
    return change


# (case, change, what the rule says: a part of each breach, in order)
CASES = [
    ("clean", lambda g, f: None, []),
    ("the bottom links the top", links("base", ["shell"]),
     ["cycle: base -> shell -> devices -> base"]),
    ("a cycle through a library outside the folder",
     both(links("base", ["outside"]), links("outside", ["live"])),
     ["cycle: base -> outside -> live -> base"]),
    ("a cycle through a conditional link",
     links("base", [], ["$<$<STREQUAL:$<TARGET_PROPERTY:KIND>,real>:live>"]),
     ["cycle: base -> live -> base"]),
    ("a screen includes another screen it does not link",
     includes("Live.cpp", "Devices.h"),
     ["Live.cpp (live) includes Devices.h of devices, which live does not link"]),
    ("a header includes it", includes("Live.h", "Utils/Rows.h"),
     ["Live.h (live) includes Utils/Rows.h of devices, which live does not link"]),
    ("the base includes a screen", includes("Base.h", "Live.h"),
     ["Base.h (base) includes Live.h of live, which base does not link"]),
    ("what a public link hands on is seen",
     both(links("live", ["::@(0x1)", "shell", "::@"]), includes("Live.cpp", "Devices.h")),
     ["cycle: live -> shell -> live"]),
    ("a private link of a static library hands nothing on",
     both(links("outside", ["devices"], ["$<LINK_ONLY:devices>"]),
          links("live", ["base", "outside"]), includes("Live.cpp", "Devices.h")),
     ["Live.cpp (live) includes Devices.h of devices, which live does not link"]),
    ("a public link hands it on",
     both(links("outside", ["devices"]), links("live", ["base", "outside"]),
          includes("Live.cpp", "Devices.h")),
     []),
    ("the top includes what it links through another", includes("Shell.cpp", "Base.h"), []),
    ("a header of no library", stray("Loose.h"),
     ["Loose.h belongs to no library"]),
    ("a source of no library", stray("Utils/Loose.cpp"),
     ["Utils/Loose.cpp belongs to no library"]),
    ("a source of two libraries", lambda g, f: g["live"]["sources"].append("Base.cpp"),
     ["Base.cpp is a source of base and of live",
      "Utils/Rows.h (devices) includes Base.h of live, which devices does not link"]),
]


class LayersTest(unittest.TestCase):
    def test_cases(self):
        for name, change, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                graph, files = copy.deepcopy(GRAPH), dict(FILES)
                change(graph, files)
                paths = []
                for rel, text in files.items():
                    path = os.path.join(APP, rel)
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as f:
                        f.write(text)
                    paths.append(path)
                bad = rules.check_layers(root, sorted(paths), graph)
                self.assertEqual(len(bad), len(expected), bad)
                for said, part in zip(bad, expected):
                    self.assertIn(part, said)


if __name__ == "__main__":
    unittest.main()
