#!/usr/bin/env python3
# Checks a frame of the sample plug-in's composition: 8-bit PNG (RGB or RGBA), the plug-in's
# stripes filling it. Usage: check_stripes.py FRAME.png COUNT R G B
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG file")
    i, idat = 8, b""
    while i < len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        chunk = data[i + 8:i + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", chunk[:10])
        elif kind == b"IDAT":
            idat += chunk
        i += 12 + length
    if depth != 8 or color not in (2, 6):
        sys.exit("unexpected PNG kind %d/%d" % (depth, color))
    bpp = 3 if color == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, lambda x, y: tuple(rows[y][x * bpp:x * bpp + 3])


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    color = tuple(int(v) for v in sys.argv[3:6])
    width, height, pixel = read_png(path)
    stripe = width // (2 * count)
    for i in range(2 * count):
        x = i * stripe + stripe // 2
        want = color if i % 2 == 0 else (0, 0, 0)
        got = pixel(x, height // 2)
        if any(abs(g - w) > 3 for g, w in zip(got, want)):
            sys.exit("pixel (%d, %d) is %s, not %s" % (x, height // 2, got, want))


main()
