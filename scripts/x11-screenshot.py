#!/usr/bin/env python3
"""Writes a PNG of the X screen of DISPLAY, or of a part of it: x11-screenshot.py OUT.png [X Y W H].

Reads the pixels with XGetImage through libX11 (ctypes) and writes them with zlib: nothing beyond
the X library and Python's standard library is needed."""
import ctypes
import ctypes.util
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def grab(x, y, w, h):
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    xlib = ctypes.CDLL(name)
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.POINTER(XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XDestroyImage = None
    display = xlib.XOpenDisplay(None)
    if not display:
        raise SystemExit("x11-screenshot: cannot open the display (is DISPLAY set?)")
    root = xlib.XDefaultRootWindow(display)
    if w <= 0 or h <= 0:
        xlib.XDisplayWidth.argtypes = xlib.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        w, h = xlib.XDisplayWidth(display, 0), xlib.XDisplayHeight(display, 0)
    image = xlib.XGetImage(display, root, x, y, w, h, 0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
    if not image:
        raise SystemExit("x11-screenshot: XGetImage failed")
    img = image.contents
    if img.bits_per_pixel != 32:
        raise SystemExit("x11-screenshot: only 32-bit screens are read")
    stride = img.bytes_per_line
    raw = ctypes.string_at(img.data, stride * h)
    rows = []
    for row in range(h):
        line = raw[row * stride: row * stride + 4 * w]
        out = bytearray(3 * w)
        out[0::3] = line[2::4]
        out[1::3] = line[1::4]
        out[2::3] = line[0::4]
        rows.append(b"\x00" + bytes(out))
    return w, h, b"".join(rows)


def write_png(path, w, h, data):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    if len(sys.argv) not in (2, 6):
        raise SystemExit(__doc__)
    x, y, w, h = (int(v) for v in sys.argv[2:6]) if len(sys.argv) == 6 else (0, 0, 0, 0)
    write_png(sys.argv[1], *grab(x, y, w, h))


if __name__ == "__main__":
    main()
