#!/usr/bin/env python3
"""Draws the program's icon, a globe with a red location pin, as square PNG
files of 256 down to 16 pixels beside this script (16 and 32 for the window,
all of them for the desktop's icon theme). Needs only the standard library; run it
again after changing the drawing and commit the PNG files with it."""

import math
import os
import struct
import zlib

SUPERSAMPLE = 8


def inside_globe(x, y):
    # Centre (0.44, 0.56), radius 0.40 of the icon's size.
    dx, dy = x - 0.44, y - 0.56
    return dx * dx + dy * dy <= 0.40 * 0.40


def globe_colour(x, y):
    dx, dy = (x - 0.44) / 0.40, (y - 0.56) / 0.40
    # Two parallels, the equator and two meridians as thin light lines.
    lines = False
    for lat in (-0.5, 0.0, 0.5):
        if abs(dy - lat) < 0.045:
            lines = True
    for k in (0.0, 0.55):
        half = math.sqrt(max(0.0, 1.0 - dy * dy))
        if half > 0 and abs(abs(dx) - k * half) < 0.05:
            lines = True
    if lines:
        return (190, 225, 255, 255)
    shade = 0.75 + 0.25 * max(0.0, 1.0 - math.hypot(dx + 0.35, dy + 0.35))
    return (int(30 * shade), int(110 * shade), int(200 * shade), 255)


def pin_colour(x, y):
    """The pin: a circle head at (0.70, 0.30) r 0.20 and a tip at (0.70, 0.78)."""
    hx, hy, r = 0.70, 0.30, 0.20
    d = math.hypot(x - hx, y - hy)
    if d <= 0.07:
        return (255, 255, 255, 255)
    if d <= r:
        return (215, 35, 35, 255)
    tip_y = 0.78
    if hy <= y <= tip_y:
        half = r * (tip_y - y) / (tip_y - hy) * 0.85
        if abs(x - hx) <= half:
            return (215, 35, 35, 255)
    if d <= r + 0.04 or (hy <= y <= tip_y + 0.03 and abs(x - hx) <= r * (tip_y + 0.03 - y) / (tip_y - hy) * 0.85 + 0.04):
        return (90, 10, 10, 255)
    return None


def sample(x, y):
    c = pin_colour(x, y)
    if c is not None:
        return c
    if inside_globe(x, y):
        return globe_colour(x, y)
    return (0, 0, 0, 0)


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    r, g, b, a = sample(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            if acc[3] == 0:
                row += bytes((0, 0, 0, 0))
            else:
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], acc[3] // (n * n)))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (256, 128, 64, 48, 32, 16):
        write_png(os.path.join(here, "icon_%d.png" % size), size, render(size))


if __name__ == "__main__":
    main()
