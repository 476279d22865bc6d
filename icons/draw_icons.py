#!/usr/bin/env python3
"""Draws the companion's icon (a fern frond inside a hollow) and writes every
icon file the program and its installers use, next to this script:

  32x32.png, 128x128.png, 128x128@2x.png, icon.png   the bundle's PNG icons
  icon.ico        the program file's icon group: 16, 32, 48, 64, 128 and 256
                  pixels, each image stored as PNG
  icon_pixels.bin the same six images as the program embeds them, smallest
                  first: for each size s, s*s BGRA pixels (straight alpha,
                  rows top to bottom) followed by s*s mask bytes
                  (0 = black = part of the icon, 255 = white = not)

Standard library only. Run it again after changing the artwork and commit
what it writes; the build reads the files, not this script.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GROUP_SIZES = (16, 32, 48, 64, 128, 256)

# Colours of the page's palette.
GROUND = (0x0A, 0x14, 0x10)
CARD = (0x11, 0x20, 0x1A)
LINE = (0x2A, 0x4A, 0x3C)
MOSS = (0x6F, 0xCF, 0x97)
DEEP = (0x2E, 0x8B, 0x57)
STEM = (0x3F, 0x9F, 0x6A)


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def stem_point(t):
    """The frond's midrib, from its foot (t = 0) to its tip (t = 1)."""
    x = 0.50 + 0.07 * math.sin(t * math.pi * 0.9) - 0.02 * t
    y = 0.84 - 0.68 * t
    return x, y


def stem_angle(t):
    x0, y0 = stem_point(max(0.0, t - 0.01))
    x1, y1 = stem_point(min(1.0, t + 0.01))
    return math.atan2(y1 - y0, x1 - x0)


def build_leaflets():
    leaflets = []
    count = 11
    for i in range(count):
        t = 0.10 + 0.82 * i / (count - 1)
        cx, cy = stem_point(t)
        up = stem_angle(t)
        length = 0.30 * (1.0 - t) + 0.05
        width = length * 0.20
        for side in (-1, 1):
            angle = up + side * math.radians(58)
            ox = cx + math.cos(angle) * length * 0.55
            oy = cy + math.sin(angle) * length * 0.55
            colour = lerp(MOSS, DEEP, 0.25 + 0.5 * (i % 2))
            leaflets.append((ox, oy, angle, length * 0.55, width, colour))
    return leaflets


LEAFLETS = build_leaflets()


def shade(x, y):
    """Colour and coverage (0 or 1) of the icon at the point (x, y) of the unit square."""
    dx, dy = x - 0.5, y - 0.5
    r = math.hypot(dx, dy)
    if r > 0.48:
        return (0, 0, 0), 0.0
    if r > 0.445:
        return MOSS, 1.0
    if r > 0.43:
        return LINE, 1.0
    colour = lerp(CARD, GROUND, min(1.0, r / 0.43))
    for ox, oy, angle, half_length, half_width, leaf in LEAFLETS:
        if abs(x - ox) > half_length or abs(y - oy) > half_length:
            continue
        ca, sa = math.cos(angle), math.sin(angle)
        u = (x - ox) * ca + (y - oy) * sa
        v = -(x - ox) * sa + (y - oy) * ca
        if (u / half_length) ** 2 + (v / half_width) ** 2 <= 1.0:
            return leaf, 1.0
    # The frond's tip: a small round leaf at the end of the midrib.
    tx, ty = stem_point(1.0)
    if math.hypot(x - tx, y - ty) < 0.03:
        return MOSS, 1.0
    # The midrib itself.
    if 0.15 < y < 0.86:
        t = (0.84 - y) / 0.68
        sx, _ = stem_point(min(1.0, max(0.0, t)))
        if abs(x - sx) < 0.018 * (1.1 - 0.6 * t) and t >= -0.03:
            return STEM, 1.0
    return colour, 1.0


def render(size):
    """RGBA rows, top to bottom, with straight alpha, supersampled."""
    ss = max(2, min(4, 1024 // size))
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(ss):
                for sx in range(ss):
                    c, a = shade((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if a:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        cover += 1.0
            if cover:
                rgb = [round(v / cover) for v in acc]
                alpha = round(255 * cover / (ss * ss))
            else:
                rgb, alpha = [0, 0, 0], 0
            row += bytes(rgb + [alpha])
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose images are stored as PNG, in the order given."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def bgra_and_mask(rows):
    bgra, mask = bytearray(), bytearray()
    for row in rows:
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            bgra += bytes((b, g, r, a))
            mask.append(0 if a >= 128 else 255)
    return bytes(bgra) + bytes(mask)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def main():
    rendered = {size: render(size) for size in GROUP_SIZES + (512,)}
    pngs = {size: png(rendered[size], size) for size in rendered}
    write("32x32.png", pngs[32])
    write("128x128.png", pngs[128])
    write("128x128@2x.png", pngs[256])
    write("icon.png", pngs[512])
    write("icon.ico", ico([(size, pngs[size]) for size in GROUP_SIZES]))
    write("icon_pixels.bin", b"".join(bgra_and_mask(rendered[size]) for size in GROUP_SIZES))


if __name__ == "__main__":
    main()
