#!/usr/bin/env python3
"""Draws the application icons (a blue rounded square with a white "V") into icons/.

Run once after changing the design; the PNG files are committed."""
import os
import struct
import sys
import zlib


def png(width, height, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw(size):
    ss = 4  # supersampling
    out = []
    radius = 0.22
    for y in range(size):
        for x in range(size):
            cover = inside_v = 0
            for sy in range(ss):
                for sx in range(ss):
                    u = (x + (sx + 0.5) / ss) / size
                    v = (y + (sy + 0.5) / ss) / size
                    dx = max(abs(u - 0.5) - (0.5 - radius), 0)
                    dy = max(abs(v - 0.5) - (0.5 - radius), 0)
                    if dx * dx + dy * dy <= radius * radius:
                        cover += 1
                        # the "V": two strokes from the top corners to the bottom middle
                        if 0.22 <= v <= 0.78:
                            t = (v - 0.22) / 0.56
                            left = 0.22 + t * 0.28
                            right = 0.78 - t * 0.28
                            if abs(u - left) <= 0.075 or abs(u - right) <= 0.075:
                                inside_v += 1
            n = ss * ss
            a = cover / n
            w = inside_v / max(cover, 1)
            r = int(37 + (255 - 37) * w)
            g = int(99 + (255 - 99) * w)
            b = int(235 + (255 - 235) * w)
            out += [r, g, b, int(255 * a)]
    return png(size, size, out)


def ico(png_bytes, size):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png_bytes), 22)
    return header + entry + png_bytes


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    small = draw(32)
    files = {"32x32.png": small, "128x128.png": draw(128), "128x128@2x.png": draw(256),
             "icon.ico": ico(small, 32)}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


main()
