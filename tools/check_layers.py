#!/usr/bin/env python3
"""Checks the layering of src/ from its #include lines.

Each folder of src/ may include headers from itself and from the folders
listed for it in LAYERS below, nothing else; the folders of the core (no
window system) may not include Qt. A violation is printed as

    src/report/x.cpp:12: report may not include "app/y.h" (allowed: platform, sensor, nmea)

and the exit status is 1. Needs no build: it reads the sources only.

    check_layers.py [SRC_DIR]     check (default: the src/ beside tools/)
    check_layers.py --graph [SRC_DIR]
                                  print which folder includes which, with counts
    check_layers.py --self-test   check a small tree with known faults
"""

import os
import re
import sys
import tempfile

# Folder -> the folders it may include from, lowest layer first. A new
# folder goes here with its place in the order (see src/CMakeLists.txt).
LAYERS = {
    "platform": [],
    "nmea": ["platform"],
    "sensor": ["platform"],
    "sensor/sources": ["platform", "nmea", "sensor"],
    "report": ["platform", "nmea", "sensor"],
    "decode": ["platform", "nmea", "sensor", "sensor/sources", "report"],
    "platform/qt": ["platform"],
    "controls": ["platform", "platform/qt"],
    "detail": ["platform", "nmea", "sensor", "report", "platform/qt", "controls"],
    "app": ["platform", "nmea", "sensor", "sensor/sources", "report", "platform/qt", "controls", "detail"],
    "res": ["platform"],
}

# Folders that build without Qt.
CORE = {"platform", "nmea", "sensor", "sensor/sources", "report", "decode"}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|Qt\w*|q\w+\.h)$")


def folder_of_path(rel_dir):
    """The layer folder of a directory below src/ ('sensor/sources/x' -> 'sensor/sources')."""
    parts = rel_dir.split("/")
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in LAYERS:
            return candidate
    return None


def folder_of_include(name, own):
    """The folder a quoted include names, or own for a name without a folder."""
    if "/" not in name:
        return own
    return folder_of_path(os.path.dirname(name)) or name.split("/")[0]


def sources(src):
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.join(root, f)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) == "<", m.group(2).strip()


def check(src):
    """Returns the violations as printable lines."""
    problems = []
    for path in sources(src):
        rel = os.path.relpath(path, src)
        shown = os.path.relpath(path, os.path.dirname(os.path.abspath(src)))
        own = folder_of_path(os.path.dirname(rel))
        if own is None:
            problems.append(f"{shown}: folder not in the layer table of tools/check_layers.py")
            continue
        allowed = LAYERS[own]
        for number, system, name in includes(path):
            if system:
                if own in CORE and QT_HEADER.match(name):
                    problems.append(f"{shown}:{number}: {own} is part of the Qt-free core and may not include <{name}>")
                continue
            target = folder_of_include(name, own)
            if target != own and target not in allowed:
                listed = ", ".join(allowed) if allowed else "nothing"
                problems.append(f'{shown}:{number}: {own} may not include "{name}" (allowed: {listed})')
    return problems


def graph(src):
    """(from, to) -> number of #include lines, between different folders."""
    edges = {}
    for path in sources(src):
        rel = os.path.relpath(path, src)
        own = folder_of_path(os.path.dirname(rel)) or os.path.dirname(rel)
        for _, system, name in includes(path):
            if system:
                continue
            target = folder_of_include(name, own)
            if target != own:
                edges[(own, target)] = edges.get((own, target), 0) + 1
    return edges


def self_test():
    """Runs the check on a tree with a known fault of each kind, and on a clean one."""
    def write(root, rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        good = os.path.join(tmp, "good", "src")
        write(good, "platform/a.h", "#pragma once\n#include <string>\n")
        write(good, "sensor/b.cpp", '#include "sensor/b.h"\n#include "platform/a.h"\n#include "local.h"\n')
        write(good, "app/c.cpp", '#include <QWidget>\n#include "report/d.h"\n')
        if check(good):
            failures.append("clean tree reported: " + "; ".join(check(good)))

        bad = os.path.join(tmp, "bad", "src")
        write(bad, "platform/a.h", "#pragma once\n")
        write(bad, "report/x.cpp", '#include "report/x.h"\n\n#include "app/zantrope_dlg.h"\n')
        write(bad, "sensor/sources/y.cpp", '#include "report/nmea.h"\n')
        write(bad, "sensor/z.cpp", "#include <QString>\n")
        write(bad, "detail/w.cpp", ' #  include "app/crect.h"\n')
        write(bad, "newfolder/v.cpp", "\n")
        found = check(bad)
        expected = [
            'src/detail/w.cpp:1: detail may not include "app/crect.h"',
            'src/report/x.cpp:3: report may not include "app/zantrope_dlg.h"',
            'src/sensor/sources/y.cpp:1: sensor/sources may not include "report/nmea.h"',
            "src/sensor/z.cpp:1: sensor is part of the Qt-free core and may not include <QString>",
            "src/newfolder/v.cpp: folder not in the layer table",
        ]
        for e in expected:
            if not any(line.startswith(e) for line in found):
                failures.append("not caught: " + e)
        if len(found) != len(expected):
            failures.append("reported %d problems, expected %d: %s" % (len(found), len(expected), "; ".join(found)))
    for f in failures:
        print("check_layers self-test: " + f, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    args = argv[1:]
    if args[:1] == ["--self-test"]:
        return self_test()
    if args[:1] == ["--graph"]:
        src = args[1] if len(args) > 1 else os.path.join(here, "..", "src")
        for (a, b), n in sorted(graph(src).items()):
            print(f"{a:16} -> {b:16} {n:4}")
        return 0
    src = args[0] if args else os.path.join(here, "..", "src")
    problems = check(src)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) break the layering (table: tools/check_layers.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
