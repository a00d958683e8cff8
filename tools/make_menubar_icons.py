#!/usr/bin/env python3
"""Draws the status item's images, resources/menubar-on.png (a filled
controller) and resources/menubar-off.png (an outlined, struck controller).

Monochrome glyphs in one neutral grey, so that they read on light and dark
panels alike; the shapes are signed distance fields, anti-aliased by pixel
coverage. Only the standard library: the PNG is written by hand.

    tools/make_menubar_icons.py [output folder]   (default: resources/)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
GREY = (0x8C, 0x8C, 0x8C)


def rounded_rect(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def capsule(px, py, ax, ay, bx, by, r):
    abx, aby = bx - ax, by - ay
    t = ((px - ax) * abx + (py - ay) * aby) / (abx * abx + aby * aby)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * abx, py - ay - t * aby) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def body(px, py):
    return min(
        rounded_rect(px, py, 32, 27, 24, 12, 11),
        capsule(px, py, 17, 30, 13, 47, 10),
        capsule(px, py, 47, 30, 51, 47, 10),
    )


def controls(px, py):
    dpad = min(
        rounded_rect(px, py, 19, 28, 7, 2.6, 1),
        rounded_rect(px, py, 19, 28, 2.6, 7, 1),
    )
    buttons = min(
        circle(px, py, 45, 23, 3.1),
        circle(px, py, 45, 33, 3.1),
        circle(px, py, 40, 28, 3.1),
        circle(px, py, 50, 28, 3.1),
    )
    return min(dpad, buttons)


def slash(px, py, width):
    return capsule(px, py, 8, 8, 56, 56, width)


def on_shape(px, py):
    # A filled pad with the d-pad and the buttons cut out.
    return max(body(px, py), -controls(px, py))


def off_shape(px, py):
    # The pad's outline with its controls, struck through; the stroke is
    # set apart from the drawing by a transparent gap.
    b = body(px, py)
    ring = max(b, -(b + 4.5))
    drawing = min(ring, max(controls(px, py), b))
    return min(max(drawing, -slash(px, py, 6.5)), slash(px, py, 3.2))


def render(shape):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            d = shape(x + 0.5, y + 0.5)
            alpha = min(max(0.5 - d, 0.0), 1.0)
            row += bytes(GREY) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # RGBA, 8 bits
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    for name, shape in (("menubar-on.png", on_shape), ("menubar-off.png", off_shape)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(render(shape)))


if __name__ == "__main__":
    main()
