#!/usr/bin/env python3
"""Draws the Windows program's icons and writes them as .ico files:
the program icon (a clock face crossed out by a red stroke), the console
program's (the same with a prompt badge) and the glyphs of
the two picture buttons (stop, refresh). Standard library only.

Usage: tools/make-icons.py [out-dir]   (default: winui/, the console
program's icon into cli/)
"""
import math
import os
import struct
import sys
import zlib

SUPER = 4  # samples per pixel along each axis
# The picture buttons' glyphs at every density the window scales to (20 and 24
# design pixels at 100, 125, 150 and 200 %), so none is scaled and blurred.
GLYPH_SIZES = [16, 20, 24, 25, 30, 32, 36, 40, 48]


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def seg_dist(px, py, ax, ay, bx, by):
    """Distance from point p to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy)


def in_triangle(px, py, a, b, c):
    def side(p1, p2):
        return (px - p2[0]) * (p1[1] - p2[1]) - (p1[0] - p2[0]) * (py - p2[1])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def render(size, layers):
    """layers: list of (inside(x, y) -> bool, (r, g, b)) in unit coordinates,
    painted in order. Returns rows of RGBA tuples, top row first."""
    rows = []
    n = SUPER * SUPER
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    u = (x + (sx + 0.5) / SUPER) / size
                    v = (y + (sy + 0.5) / SUPER) / size
                    col = None
                    for inside, rgb in layers:
                        if inside(u, v):
                            col = rgb
                    if col is not None:
                        acc[0] += col[0]
                        acc[1] += col[1]
                        acc[2] += col[2]
                        acc[3] += 1.0
            a = acc[3] / n
            if acc[3]:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def clock_layers(size):
    # Strokes never get thinner than about one pixel at small sizes.
    px = 1.0 / size
    rim = max(0.06, 1.3 * px)
    hand = max(0.055, 1.2 * px)
    stroke = max(0.09, 1.6 * px)
    cx = cy = 0.5
    r = 0.44

    def dist(u, v):
        return math.hypot(u - cx, v - cy)

    ticks = []
    for k in range(12):
        ang = k * math.pi / 6
        ticks.append((cx + math.sin(ang) * (r - rim - 0.02), cy - math.cos(ang) * (r - rim - 0.02),
                      cx + math.sin(ang) * (r - rim - (0.09 if k % 3 == 0 else 0.05)),
                      cy - math.cos(ang) * (r - rim - (0.09 if k % 3 == 0 else 0.05))))
    show_ticks = size >= 32
    hour = (cx + 0.20 * math.sin(-math.pi / 3), cy - 0.20 * math.cos(-math.pi / 3))   # at ten
    minute = (cx + 0.30 * math.sin(math.pi / 3), cy - 0.30 * math.cos(math.pi / 3))    # at two
    dark = (40, 48, 64)
    return [
        (lambda u, v: dist(u, v) <= r, dark),
        (lambda u, v: dist(u, v) <= r - rim, (250, 250, 246)),
        (lambda u, v: show_ticks and any(seg_dist(u, v, *t) <= hand * 0.35 for t in ticks), dark),
        (lambda u, v: seg_dist(u, v, cx, cy, *hour) <= hand / 2, dark),
        (lambda u, v: seg_dist(u, v, cx, cy, *minute) <= hand / 2 * 0.8, dark),
        (lambda u, v: dist(u, v) <= hand * 0.8, dark),
        # The stroke: top left to bottom right, over everything.
        (lambda u, v: seg_dist(u, v, 0.12, 0.12, 0.88, 0.88) <= stroke / 2 + 0.025, (255, 255, 255)),
        (lambda u, v: seg_dist(u, v, 0.12, 0.12, 0.88, 0.88) <= stroke / 2, (208, 32, 32)),
    ]


def console_layers(size):
    # The program's clock with a console badge in the lower left: a dark
    # window with a white prompt, so the command line tells itself apart.
    px = 1.0 / size
    line = max(0.07, 1.2 * px)
    x0, y0, x1, y1 = 0.02, 0.50, 0.60, 0.98
    badge = (28, 32, 40)
    white = (255, 255, 255)

    def box(u, v, pad):
        return x0 - pad <= u <= x1 + pad and y0 - pad <= v <= y1 + pad
    return clock_layers(size) + [
        (lambda u, v: box(u, v, 0.035), white),
        (lambda u, v: box(u, v, 0.0), badge),
        (lambda u, v: seg_dist(u, v, 0.12, 0.60, 0.26, 0.72) <= line / 2 or
         seg_dist(u, v, 0.26, 0.72, 0.12, 0.84) <= line / 2, white),
        (lambda u, v: seg_dist(u, v, 0.32, 0.86, 0.50, 0.86) <= line / 2, white),
    ]


def stop_layers(size):
    # A red octagon with a white bar.
    def octagon(u, v, r):
        x, y = abs(u - 0.5), abs(v - 0.5)
        return x <= r and y <= r and x + y <= r * 1.42
    return [
        (lambda u, v: octagon(u, v, 0.44), (150, 20, 20)),
        (lambda u, v: octagon(u, v, 0.39), (214, 40, 40)),
        (lambda u, v: abs(u - 0.5) <= 0.25 and abs(v - 0.5) <= 0.07, (255, 255, 255)),
    ]


def refresh_layers(size):
    # A green circular arrow: most of a ring and an arrow head at its open end.
    cx = cy = 0.5
    r_out, r_in = 0.40, 0.27
    gap_from, gap_to = math.radians(-60), math.radians(0)  # open between one and three o'clock

    def ring(u, v):
        d = math.hypot(u - cx, v - cy)
        if not (r_in <= d <= r_out):
            return False
        ang = math.atan2(u - cx, -(v - cy))  # 0 at twelve, clockwise
        return not (gap_from <= ang <= gap_to)
    mid = (r_in + r_out) / 2
    end = gap_from  # the ring ends here going anticlockwise
    ex, ey = cx + mid * math.sin(end), cy - mid * math.cos(end)
    # Head points along the clockwise tangent at the end.
    tx, ty = math.cos(end), math.sin(end)
    nx, ny = math.sin(end), -math.cos(end)
    w = 0.20
    head = ((ex + nx * w, ey + ny * w), (ex - nx * w, ey - ny * w), (ex + tx * 0.22, ey + ty * 0.22))
    green = (30, 130, 60)
    return [
        (ring, green),
        (lambda u, v: in_triangle(u, v, *head), green),
    ]


def png_bytes(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b"\x00" * (mask_stride * size)  # the alpha channel decides
    return header + pixels + mask


def write_ico(path, sizes, layers_of):
    images = []
    for s in sizes:
        rows = render(s, layers_of(s))
        images.append((s, png_bytes(rows) if s >= 256 else dib_bytes(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in images:
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as f:
        f.write(out)


def main():
    here = os.path.dirname(__file__)
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "winui")
    cli_out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "cli")
    write_ico(os.path.join(out, "tkv-stime.ico"), [16, 20, 24, 32, 40, 48, 64, 256], clock_layers)
    write_ico(os.path.join(cli_out, "tkv-stime-cli.ico"), [16, 20, 24, 32, 40, 48, 64, 256], console_layers)
    write_ico(os.path.join(out, "stop.ico"), GLYPH_SIZES, stop_layers)
    write_ico(os.path.join(out, "refresh.ico"), GLYPH_SIZES, refresh_layers)


if __name__ == "__main__":
    main()
