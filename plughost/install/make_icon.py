#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the host's icon (a speech bubble with a plug on a blue tile) as PNG files.

The PNGs are committed; run this again only to change the drawing:
    python3 make_icon.py 16 32 48 128
"""
import struct
import sys
import zlib


def inside(x, y):
    """The colour at (x, y) of a 1 by 1 tile, or None outside it."""
    # The tile: a square with rounded corners.
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    colour = (38, 104, 184)
    # The bubble: an ellipse with a tail at its lower left.
    ex, ey, ea, eb = 0.5, 0.42, 0.34, 0.25
    in_bubble = ((x - ex) / ea) ** 2 + ((y - ey) / eb) ** 2 <= 1
    in_tail = 0.22 <= x <= 0.42 and 0.55 <= y <= 0.84 and (x - 0.22) >= (y - 0.55) * 0.7
    if in_bubble or in_tail:
        colour = (250, 250, 250)
    # The plug inside the bubble: a body and two prongs.
    if 0.36 <= x <= 0.64 and 0.40 <= y <= 0.54:
        colour = (38, 104, 184)
    for px in (0.41, 0.55):
        if px <= x <= px + 0.04 and 0.28 <= y <= 0.40:
            colour = (38, 104, 184)
    if 0.48 <= x <= 0.52 and 0.54 <= y <= 0.62:
        colour = (38, 104, 184)
    return colour


def render(size, samples=4):
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(samples):
                for si in range(samples):
                    c = inside((i + (si + 0.5) / samples) / size, (j + (sj + 0.5) / samples) / size)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (samples * samples)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    for arg in sys.argv[1:] or ["48"]:
        size = int(arg)
        with open(f"plughost-{size}.png", "wb") as out:
            out.write(png(size))
