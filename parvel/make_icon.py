#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes parvel.ico: one 16x16 image in 256 colours with its transparency (AND) mask,
a small grey and blue mobile phone lying on the diagonal. Run it again after changing it:
    python3 parvel/make_icon.py parvel/parvel.ico
"""
import math
import struct
import sys

SIZE = 16
TRANSPARENT, OUTLINE, BODY, LIGHT, SCREEN, KEY = 0, 1, 2, 3, 4, 5
PALETTE = {
    TRANSPARENT: (0, 0, 0),
    OUTLINE: (64, 64, 72),
    BODY: (150, 150, 158),
    LIGHT: (200, 200, 208),
    SCREEN: (40, 110, 220),
    KEY: (20, 50, 140),
}


def pixel(x, y):
    # Coordinates along the phone (u, from its top to its bottom) and across it (v): the phone
    # is turned by 45 degrees, its top towards the upper right.
    cx, cy = 7.5, 7.5
    dx, dy = x - cx, y - cy
    u = (-dx + dy) / math.sqrt(2)
    v = (dx + dy) / math.sqrt(2)
    half_length, half_width = 7.2, 3.0
    if abs(u) > half_length or abs(v) > half_width:
        return TRANSPARENT
    if abs(u) > half_length - 1.0 or abs(v) > half_width - 1.0:
        return OUTLINE
    if -5.0 <= u <= -0.8:
        return SCREEN
    if u > 1.0 and (int(round(u)) + int(round(v))) % 2 == 0:
        return KEY
    return LIGHT if v < -0.8 else BODY


def build():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    palette = b"".join(
        struct.pack("<BBBB", *reversed(PALETTE.get(i, (0, 0, 0))), 0) for i in range(256))
    # Both bitmaps are stored bottom row first; every row is padded to four bytes.
    xor = b"".join(bytes(rows[y]) for y in reversed(range(SIZE)))
    mask = b""
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            if rows[y][x] == TRANSPARENT:
                bits |= 1 << (15 - x)
        mask += struct.pack(">H", bits) + b"\0\0"
    image = header + palette + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "parvel.ico", "wb") as out:
        out.write(build())
