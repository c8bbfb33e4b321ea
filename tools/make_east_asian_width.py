#!/usr/bin/env python3
"""Prints the table of East Asian wide and fullwidth code points used by
src/platform/text_width.cpp, from Python's Unicode database. Runs of wide
characters separated only by unassigned code points are joined, as the
Unicode data gives unassigned code points of the CJK blocks the wide
default."""
import unicodedata


def wide(cp):
    c = chr(cp)
    if unicodedata.category(c) == "Cn":
        return None
    return unicodedata.east_asian_width(c) in ("W", "F")


def ranges():
    out, start, last = [], None, None
    for cp in range(0x110000):
        w = wide(cp)
        if w is None:
            continue
        if w:
            if start is None:
                start = cp
            last = cp
        elif start is not None:
            out.append((start, last))
            start = None
    if start is not None:
        out.append((start, last))
    return out


def main():
    print(f"// Unicode {unicodedata.unidata_version}, made by tools/make_east_asian_width.py.")
    rows = [f"{{0x{a:05X}, 0x{b:05X}}}," for a, b in ranges()]
    for i in range(0, len(rows), 4):
        print("    " + " ".join(rows[i:i + 4]))


if __name__ == "__main__":
    main()
