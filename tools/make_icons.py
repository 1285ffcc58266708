#!/usr/bin/python3
"""Draws the application icon at the package sizes into packaging/icons/ (standard library only).

The icon: a dark rounded square (the window colour #17131A) holding a warm-to-violet disc with a
light "T". Rerun after changing the drawing; the PNGs are committed.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (23, 19, 26)
TOP = (255, 179, 102)     # warm amber
BOTTOM = (150, 92, 255)   # violet
LETTER = (250, 246, 240)


def coverage(x, y):
    """Colour and alpha of the icon at (x, y) in the unit square."""
    # Rounded square, corner radius 0.22.
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    colour = BACKGROUND
    dx, dy = x - 0.5, y - 0.5
    if dx * dx + dy * dy <= 0.34 ** 2:
        t = (y - 0.16) / 0.68
        colour = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
        bar = 0.30 <= x <= 0.70 and 0.30 <= y <= 0.40
        stem = 0.445 <= x <= 0.555 and 0.30 <= y <= 0.72
        if bar or stem:
            colour = LETTER
    return colour


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = coverage((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, round(255 * n / samples ** 2)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "packaging" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)):
        (out / name).write_bytes(png(size, render(size, 4 if size <= 128 else 2)))
        print(out / name)


if __name__ == "__main__":
    main()
