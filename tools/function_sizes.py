#!/usr/bin/env python3
"""The largest functions of src/ by lines, from Universal Ctags' definitions.

    function_sizes.py [SRC_DIR] [COUNT]     (default: src/ beside tools/, 15)

Prints lines, file:line and name, largest first. Needs universal-ctags.
"""

import json
import os
import subprocess
import sys


def functions(src):
    out = subprocess.run(
        ["ctags", "--output-format=json", "--fields=+neS", "--kinds-C++=f", "--languages=C++",
         "--map-C++=+.h", "-R", "-f", "-", src],
        check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        scope = tag.get("scope")
        scope = ".".join(p for p in (scope or "").split("::") if not p.startswith("__anon")) if scope else ""
        name = f"{scope}::{tag['name']}" if scope else tag["name"]
        yield tag["end"] - tag["line"] + 1, os.path.relpath(tag["path"], os.path.dirname(os.path.abspath(src))), tag["line"], name


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src = argv[1] if len(argv) > 1 else os.path.join(here, "..", "src")
    count = int(argv[2]) if len(argv) > 2 else 15
    rows = sorted(functions(src), key=lambda r: (-r[0], r[1], r[2]))
    for lines, path, line, name in rows[:count]:
        print(f"{lines:5}  {path}:{line}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
