#!/usr/bin/env python3
"""Draws the status item's images, resources/menubar-on.png (a filled
controller), resources/menubar-off.png (an outlined, struck controller) and
resources/menubar-alert.png (the filled one with a badge: a pane waits),
and the application's icon in the hicolor theme's sizes,
resources/icons/hicolor/<n>x<n>/apps/brisel.png (the filled controller in
white on a blue rounded square).

The tray glyphs are near-white shapes with a near-black rim: on a dark
panel the fill stands out, on a light one the rim, each with a contrast far
above 4.5:1. The shapes are signed distance fields, anti-aliased by pixel
coverage. Only the standard library: the PNG is written by hand.

    tools/make_menubar_icons.py [output folder]   (default: resources/)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
LIGHT = (0xF4, 0xF4, 0xF4)  # contrast 18:1 on black
DARK = (0x1C, 0x1C, 0x1C)   # contrast 17:1 on white
RIM = 1.3                    # the dark rim's width, in pixels of SIZE
APP_BLUE = (0x2F, 0x6B, 0xD8)
APP_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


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


def alert_shape(px, py):
    """The filled controller with a round badge at its top right, cut
    apart from it by a gap: a pane waits."""
    badge = circle(px, py, 51, 13, 10)
    return min(max(on_shape(px, py), -circle(px, py, 51, 13, 14)), badge)


def clamp(v):
    return min(max(v, 0.0), 1.0)


def mix(a, b, t):
    return bytes(round(x + (y - x) * t) for x, y in zip(a, b))


def render(shape, size=SIZE):
    """A tray glyph: LIGHT inside, a DARK rim along the edge."""
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            d = shape(x + 0.5, y + 0.5)
            alpha = clamp(0.5 - d)
            row += mix(DARK, LIGHT, clamp(0.5 - (d + RIM))) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def render_app(size):
    """The application's icon at `size` pixels: the glyph in white on a
    blue rounded square, drawn in the 64-unit space and scaled."""
    scale = SIZE / size
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            px, py = (x + 0.5) * scale, (y + 0.5) * scale
            tile = rounded_rect(px, py, 32, 32, 30, 30, 12) / scale
            glyph = on_shape((px - 32) / 0.8 + 32, (py - 34) / 0.8 + 32) * 0.8 / scale
            alpha = clamp(0.5 - tile)
            row += mix(APP_BLUE, (255, 255, 255), clamp(0.5 - glyph)) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels, size=SIZE):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # RGBA, 8 bits
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    for name, shape in (("menubar-on.png", on_shape), ("menubar-off.png", off_shape),
                        ("menubar-alert.png", alert_shape)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(render(shape)))
    for size in APP_SIZES:
        folder = os.path.join(out, "icons", "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "brisel.png"), "wb") as f:
            f.write(png(render_app(size), size))


if __name__ == "__main__":
    main()
