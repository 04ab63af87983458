#!/usr/bin/env python3
"""Draws the program's pictures into resources/image/.

Usage: draw_icons.py [output folder]

Every picture is a few flat shapes described as signed distance functions
and rendered with one pixel of anti-aliasing, so one drawing serves every
size. Only the standard library is used (PNG via zlib, GIF via our own LZW).
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Colours

INK = (55, 65, 81)
BLUE = (37, 99, 235)
DARK_BLUE = (30, 64, 175)
PALE_BLUE = (239, 246, 255)
GREEN = (22, 163, 74)
YELLOW = (234, 179, 8)
AMBER = (245, 158, 11)
RED = (220, 38, 38)
PURPLE = (124, 58, 237)
SLATE = (71, 85, 105)
SLATE_LIGHT = (100, 116, 139)
SLATE_PALE = (226, 232, 240)
WHITE = (255, 255, 255)
SHADOW = (15, 23, 42)


def darker(colour, f=0.75):
    return tuple(int(c * f) for c in colour)


# ---------------------------------------------------------------------------
# Shapes: functions (x, y) -> signed distance, negative inside, in design units


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return d


def segment(x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy or 1e-9

    def d(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) - width / 2
    return d


def polyline(points, width):
    return union(*[segment(*a, *b, width) for a, b in zip(points, points[1:])])


def polygon(points):
    n = len(points)

    def d(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey or 1e-9)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return -best if inside else best
    return d


def arc(cx, cy, r, width, start, end):
    """Clockwise from `start` to `end` degrees (y points down), round caps."""
    a0, a1 = math.radians(start), math.radians(end)
    span = (a1 - a0) % (2 * math.pi) or 2 * math.pi
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def d(x, y):
        a = (math.atan2(y - cy, x - cx) - a0) % (2 * math.pi)
        if a <= span:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2
    return d


def arrow_head(cx, cy, r, angle, size, clockwise=True):
    """A triangle at the point of a circle at `angle`, pointing along it."""
    a = math.radians(angle)
    px, py = cx + r * math.cos(a), cy + r * math.sin(a)
    tx, ty = -math.sin(a), math.cos(a)
    if not clockwise:
        tx, ty = -tx, -ty
    nx, ny = math.cos(a), math.sin(a)
    return polygon([(px + tx * size, py + ty * size),
                    (px - tx * size * 0.3 + nx * size, py - ty * size * 0.3 + ny * size),
                    (px - tx * size * 0.3 - nx * size, py - ty * size * 0.3 - ny * size)])


def star(cx, cy, outer, inner, points=5):
    corners = []
    for i in range(points * 2):
        a = math.radians(-90 + i * 180 / points)
        r = outer if i % 2 == 0 else inner
        corners.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(corners)


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, *holes):
    return lambda x, y: max(shape(x, y), -min(h(x, y) for h in holes))


def intersect(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def stroke(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


def rounded(shape, r):
    return lambda x, y: shape(x, y) - r


def rotated(shape, cx, cy, degrees):
    c, s = math.cos(math.radians(-degrees)), math.sin(math.radians(-degrees))
    return lambda x, y: shape(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c)


def half_plane(ax, ay, bx, by):
    """Inside is to the left of the line from a to b (y down: clockwise side)."""
    length = math.hypot(bx - ax, by - ay)
    return lambda x, y: ((x - ax) * (by - ay) - (y - ay) * (bx - ax)) / length * -1


def below(y0):
    return lambda x, y: y0 - y


def above(y0):
    return lambda x, y: y - y0


# ---------------------------------------------------------------------------
# Rendering


class Picture:
    """A drawing on a grid of `width` x `height` design units."""

    def __init__(self, width, height=None):
        self.width = width
        self.height = height or width
        self.layers = []

    def paint(self, shape, colour, alpha=1.0):
        self.layers.append((shape, colour, alpha))
        return self

    def render(self, pixels_wide):
        scale = pixels_wide / self.width
        w, h = pixels_wide, round(self.height * scale)
        rgba = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]
        for shape, colour, alpha in self.layers:
            r, g, b = (c / 255 for c in colour)
            for j in range(h):
                y = (j + 0.5) / scale
                row = j * w
                for i in range(w):
                    cover = 0.5 - shape((i + 0.5) / scale, y) * scale
                    if cover <= 0:
                        continue
                    a = min(cover, 1.0) * alpha
                    p = rgba[row + i]
                    p[0] = r * a + p[0] * (1 - a)
                    p[1] = g * a + p[1] * (1 - a)
                    p[2] = b * a + p[2] * (1 - a)
                    p[3] = a + p[3] * (1 - a)
        return w, h, rgba


def straight_rgba(p):
    a = p[3]
    if a <= 0:
        return (0, 0, 0, 0)
    return tuple(min(255, round(c / a * 255)) for c in p[:3]) + (round(a * 255),)


def png_bytes(w, h, rgba):
    raw = [bytes(v for p in rgba[j * w:(j + 1) * w] for v in straight_rgba(p)) for j in range(h)]
    out = bytearray()
    previous = bytes(w * 4)
    for row in raw:
        # Sub and Up filters, whichever leaves smaller values.
        sub = bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(row)))
        up = bytes((row[i] - previous[i]) & 0xFF for i in range(len(row)))
        options = [(0, row), (1, sub), (2, up)]
        kind, data = min(options, key=lambda o: sum(v if v < 128 else 256 - v for v in o[1]))
        out.append(kind)
        out += data
        previous = row

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(out), 9)) + chunk(b"IEND", b""))


def lzw(indices, min_code_size):
    clear, stop = 1 << min_code_size, (1 << min_code_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    size, next_code = min_code_size + 1, stop + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    current = b""
    for value in indices:
        candidate = current + bytes([value])
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            size, next_code = min_code_size + 1, stop + 1
        current = bytes([value])
    if current:
        emit(table[current])
        # The decoder adds one more entry on reading that code.
        if next_code >= (1 << size) and size < 12:
            size += 1
    emit(stop)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif_bytes(w, h, frames, palette, delay):
    """Frames of palette indices; index 0 is transparent."""
    depth = max(1, (len(palette) - 1).bit_length())
    table = b"".join(bytes(c) for c in palette) + bytes(3 * ((1 << depth) - len(palette)))
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | (depth - 1), 0, 0) + table)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    min_code = max(2, depth)
    for indices in frames:
        out += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x09, delay, 0, 0)
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + bytes([min_code])
        data = lzw(indices, min_code)
        for i in range(0, len(data), 255):
            part = data[i:i + 255]
            out += bytes([len(part)]) + part
        out += b"\x00"
    out += b"\x3b"
    return bytes(out)


# ---------------------------------------------------------------------------
# The drawings. Small icons are drawn on a 16-unit grid, the rest as noted.


def page(fill=WHITE, outline=INK, fold_fill=None):
    body = polygon([(3, 1.5), (9.5, 1.5), (13, 5), (13, 14.5), (3, 14.5)])
    p = Picture(16).paint(body, fill).paint(stroke(body, 1.3), outline)
    if fold_fill:
        p.paint(polygon([(9.5, 1.5), (9.5, 5), (13, 5)]), fold_fill)
    return p.paint(polyline([(9.5, 1.5), (9.5, 5), (13, 5)], 1.3), outline)


def text_page():
    p = page()
    for y, right in ((7.5, 10.5), (10, 10.5), (12.5, 8.5)):
        p.paint(segment(5.5, y, right, y, 1.2), BLUE)
    return p


def file_page():
    return page(fold_fill=(191, 219, 254))


def trash():
    body = subtract(rounded(polygon([(4, 6), (12, 6), (11.3, 14), (4.7, 14)]), 0.5),
                    segment(6.6, 8, 6.6, 12, 1.0), segment(9.4, 8, 9.4, 12, 1.0))
    return (Picture(16).paint(box(2, 3.2, 14, 4.8, 0.6), RED)
            .paint(stroke(box(6, 1.2, 10, 3.6, 0.6), 1.1), RED).paint(body, RED))


def alert():
    triangle = rounded(polygon([(8, 2.6), (14, 13.2), (2, 13.2)]), 0.9)
    return (Picture(16).paint(triangle, AMBER)
            .paint(segment(8, 6, 8, 9.4, 1.6), darker(INK, 0.9)).paint(circle(8, 11.6, 0.95), darker(INK, 0.9)))


def broom():
    bristles = subtract(rounded(polygon([(5.5, 7.2), (10.3, 10), (7.6, 14.6), (1.8, 12.3)]), 0.4),
                        segment(4.8, 13.2, 6.2, 10.8, 0.7), segment(7, 14, 8.2, 11.8, 0.7))
    return Picture(16).paint(segment(13.5, 1.5, 8.4, 8.6, 1.5), INK).paint(bristles, INK)


def padlock(open_=False, colour=INK):
    body = subtract(box(3, 7, 13, 14.5, 1.3), union(circle(8, 10.2, 1.15), segment(8, 10.2, 8, 12.4, 0.9)))
    if open_:
        shackle = intersect(stroke(box(4.8, 0.4, 11.2, 8, 3.2), 1.5), above(7.2),
                            union(half_plane(8, -20, 8, 20), above(4)))
    else:
        shackle = intersect(stroke(box(4.8, 2.2, 11.2, 9, 3.2), 1.5), above(7.2))
    return Picture(16).paint(shackle, colour).paint(body, colour)


def person():
    shoulders = intersect(circle(8, 17, 6.8), above(14.6))
    return Picture(16).paint(circle(8, 5.2, 3.1), BLUE).paint(shoulders, BLUE)


def sync_arrows(colour=BLUE, centre_dot=False):
    p = (Picture(16).paint(arc(8, 8, 5, 1.5, 200, 330), colour).paint(arrow_head(8, 8, 5, 330, 2.2), colour)
         .paint(arc(8, 8, 5, 1.5, 20, 150), colour).paint(arrow_head(8, 8, 5, 150, 2.2), colour))
    if centre_dot:
        p.paint(circle(8, 8, 1.6), colour)
    return p


def lightning():
    bolt = polygon([(10, 1), (3.5, 9), (7.6, 9), (6.2, 15), (12.5, 7), (8.4, 7)])
    return Picture(16).paint(rounded(bolt, 0.25), BLUE)


def traffic(colour):
    return Picture(16).paint(circle(8, 8, 6), colour).paint(stroke(circle(8, 8, 5.5), 1), darker(colour))


def update_arrow():
    return (Picture(16).paint(circle(8, 8, 7), GREEN).paint(segment(8, 11.8, 8, 4.8, 1.6), WHITE)
            .paint(polyline([(5, 7.6), (8, 4.6), (11, 7.6)], 1.6), WHITE))


def shield():
    outline = polygon([(12, 2), (20, 5), (20, 11), (19, 15), (16.5, 18.5), (12, 22), (7.5, 18.5), (5, 15),
                       (4, 11), (4, 5)])
    return (Picture(24).paint(rounded(outline, 0.5), BLUE)
            .paint(polyline([(8.2, 12), (11, 14.8), (16, 9.2)], 2.0), WHITE))


def keypad():
    p = Picture(24)
    for row in range(3):
        for col in range(3):
            p.paint(circle(6 + col * 6, 6 + row * 6, 2.0), INK)
    return p


def barcode():
    p = Picture(24)
    for x, w in ((3, 1.6), (5.8, 1.0), (8.2, 2.4), (11.8, 1.0), (14, 1.0), (16.4, 2.4), (20, 1.6)):
        p.paint(box(x, 5, x + w, 19, 0.2), INK)
    return p


def help_mark():
    mark = union(arc(12, 9.3, 3.6, 2.3, 190, 60), segment(13.8, 12.4, 12, 13.6, 2.3), segment(12, 13.6, 12, 14.8, 2.3))
    return Picture(24).paint(circle(12, 12, 10), BLUE).paint(mark, WHITE).paint(circle(12, 18.2, 1.4), WHITE)


def revert():
    return (Picture(24).paint(arc(12, 12, 7.2, 2.3, 180, 135), INK)
            .paint(arrow_head(12, 12, 7.2, 180, 3.2, clockwise=False), INK))


def power():
    return (Picture(16).paint(arc(8, 8.6, 5.6, 1.6, 300, 240), RED).paint(segment(8, 1.6, 8, 7.6, 1.6), RED))


def magnifier():
    return Picture(16).paint(stroke(circle(6.8, 6.8, 4.3), 1.6), INK).paint(segment(10.2, 10.2, 14, 14, 2.2), INK)


def gear():
    teeth = [rotated(box(6.8, 0.9, 9.2, 4.5, 0.4), 8, 8, a) for a in range(0, 360, 45)]
    return Picture(16).paint(subtract(union(circle(8, 8, 5.1), *teeth), circle(8, 8, 2.1)), INK)


def star_icon(filled):
    shape = rounded(star(8, 8.6, 6.6, 2.9), 0.35)
    return Picture(16).paint(shape, AMBER) if filled else Picture(16).paint(stroke(shape, 1.2), INK)


def clipboard(arrow=False):
    p = (Picture(16).paint(box(3, 2.6, 13, 15, 1.4), WHITE).paint(stroke(box(3, 2.6, 13, 15, 1.4), 1.3), INK)
         .paint(box(5.5, 1, 10.5, 4.2, 0.8), INK))
    if arrow:
        p.paint(segment(8, 12.6, 8, 6.6, 1.5), BLUE).paint(polyline([(5.6, 9), (8, 6.6), (10.4, 9)], 1.5), BLUE)
    else:
        p.paint(segment(5.6, 8, 10.4, 8, 1.1), INK).paint(segment(5.6, 11, 9, 11, 1.1), INK)
    return p


def save_arrow():
    return (Picture(16).paint(segment(8, 1.6, 8, 9.6, 1.6), BLUE)
            .paint(polyline([(4.6, 6.4), (8, 9.8), (11.4, 6.4)], 1.6), BLUE)
            .paint(polyline([(2, 10.8), (2, 14.2), (14, 14.2), (14, 10.8)], 1.5), INK))


def puzzle():
    piece = subtract(union(box(2.5, 5, 11.5, 14, 0.8), circle(7, 4.4, 2.0), circle(12.1, 9.5, 2.0)),
                     circle(2.5, 9.5, 1.7))
    return Picture(16).paint(piece, PURPLE)


def logo():
    p = (Picture(64).paint(box(12, 10, 52, 58, 7), BLUE)
         .paint(box(22, 5, 42, 17, 4), DARK_BLUE).paint(box(27, 8, 37, 12, 2), PALE_BLUE))
    for y, right in ((28, 43), (37, 43), (46, 35)):
        p.paint(segment(21, y, right, y, 4.2), WHITE)
    return p


def eye_slash():
    lens = intersect(circle(32, 55, 34), circle(32, 9, 34))
    return (Picture(64).paint(lens, PALE_BLUE).paint(stroke(lens, 4), SLATE).paint(circle(32, 32, 10), BLUE)
            .paint(circle(32, 32, 4), DARK_BLUE).paint(segment(13, 51, 51, 13, 9), WHITE)
            .paint(segment(13, 51, 51, 13, 4.5), SLATE))


def safe_box():
    p = (Picture(64).paint(box(12, 52, 20, 59, 1.5), SHADOW).paint(box(44, 52, 52, 59, 1.5), SHADOW)
         .paint(box(6, 6, 58, 55, 6), SLATE).paint(box(11, 11, 53, 50, 4), SLATE_LIGHT)
         .paint(stroke(circle(30, 30.5, 10.5), 3), SLATE_PALE).paint(circle(30, 30.5, 3.2), SLATE_PALE))
    for a in range(0, 360, 90):
        p.paint(rotated(segment(30, 22.5, 30, 25.5, 2.2), 30, 30.5, a + 45), SLATE_PALE)
    return p.paint(segment(47, 24, 47, 37, 3.2), SLATE_PALE)


def welcome():
    p = Picture(440, 260).paint(box(0, 0, 440, 260, 18), PALE_BLUE)
    # The logo, large, on the left.
    p.paint(box(50, 62, 150, 200, 16), BLUE).paint(box(75, 48, 125, 78, 9), DARK_BLUE)
    for y, right in ((110, 126), (135, 126), (160, 106)):
        p.paint(segment(74, y, right, y, 10), WHITE)
    # The popup menu of recent clips, on the right.
    p.paint(box(214, 46, 404, 226, 12), SHADOW, 0.12).paint(box(208, 38, 398, 218, 12), WHITE)
    for i in range(5):
        top = 52 + i * 32
        if i == 0:
            p.paint(box(216, top - 4, 390, top + 24, 7), BLUE)
        colour = WHITE if i == 0 else SLATE_LIGHT
        p.paint(box(228, top + 4, 244, top + 20, 3), colour)
        p.paint(segment(258, top + 12, 368 - (i % 3) * 22, top + 12, 6), colour)
    # The pointer choosing the first clip.
    p.paint(rounded(polygon([(350, 78), (350, 110), (358, 102), (364, 116), (369, 114), (363, 100), (374, 100)]),
                    1.2), SHADOW)
    return p


def throbber_frames(size=48, count=12):
    """Frames of a ring of dots whose darkest dot goes round."""
    dots = 12
    levels = 6
    base = (37, 99, 235)
    background = (240, 240, 240)
    palette = [(0, 0, 0)]
    lookup = {}

    def index(level, coverage):
        key = (level, coverage)
        if key not in lookup:
            strength = 0.25 + 0.75 * level / (levels - 1)
            mix = strength * (0.5 + 0.5 * coverage / 3)
            palette.append(tuple(round(b * mix + g * (1 - mix)) for b, g in zip(base, background)))
            lookup[key] = len(palette) - 1
        return lookup[key]

    centres = [(24 + 16 * math.cos(2 * math.pi * j / dots), 24 + 16 * math.sin(2 * math.pi * j / dots))
               for j in range(dots)]
    scale = size / 48
    frames = []
    for k in range(count):
        pixels = []
        for j in range(size):
            for i in range(size):
                x, y = (i + 0.5) / scale, (j + 0.5) / scale
                value = 0
                for n, (cx, cy) in enumerate(centres):
                    cover = 0.5 - (math.hypot(x - cx, y - cy) - 3.6) * scale
                    if cover > 0.35:
                        age = (k - n) % dots
                        level = max(0, levels - 1 - age)
                        value = index(level, min(3, int(cover * 3)))
                        break
                pixels.append(value)
        frames.append(pixels)
    return frames, palette


# Name -> (drawing, pixel widths of "name.png" and "name2x.png", or one width).
PAIRS = {
    "delete": trash, "file": file_page, "text": text_page, "gmenu_alert": alert, "gmenu_clear": broom,
    "gmenu_lock": padlock, "gmenu_login": person, "gmenu_sync_all": lambda: sync_arrows(centre_dot=True),
    "gmenu_sync_fast": lightning, "gmenu_traffic_green": lambda: traffic(GREEN),
    "gmenu_traffic_red": lambda: traffic(RED), "gmenu_traffic_yellow": lambda: traffic(YELLOW),
    "gmenu_update": update_arrow, "menu_plugin": puzzle, "quit": power, "search": magnifier, "setting": gear,
    "submenu_fav": lambda: star_icon(True), "submenu_unfav": lambda: star_icon(False),
    "submenu_paste": clipboard, "submenu_paste_batch": lambda: clipboard(arrow=True),
    "submenu_plugin": puzzle, "submenu_save": save_arrow, "submenu_unlock": lambda: padlock(open_=True),
    "sync": sync_arrows,
}
BUTTON_PAIRS = {
    "icon_e2ee": shield, "icon_e2ee_barcode": barcode, "icon_e2ee_help": help_mark, "icon_e2ee_pin": keypad,
    "icon_e2ee_revert": revert,
}
SINGLES = {
    "64-mac-task.png": (logo, 64), "logo-nobg-64.png": (logo, 64), "frame_welcome_icon.png": (logo, 64),
    "text@2x.png": (text_page, 64), "search_file_64.png": (file_page, 64), "plugin.png": (puzzle, 64),
    "plugin_list_icon.png": (puzzle, 32), "privacy-128.png": (eye_slash, 128), "welcome.png": (welcome, 440),
}


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "image")
    os.makedirs(folder, exist_ok=True)
    jobs = []
    for name, drawing in PAIRS.items():
        jobs += [(name + ".png", drawing, 16), (name + "2x.png", drawing, 32)]
    for name, drawing in BUTTON_PAIRS.items():
        jobs += [(name + ".png", drawing, 24), (name + "2x.png", drawing, 48)]
    jobs += [("safe-box-e2ee.png", safe_box, 128), ("safe-box-e2ee2x.png", safe_box, 256)]
    jobs += [(name, drawing, width) for name, (drawing, width) in SINGLES.items()]
    for name, drawing, width in jobs:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png_bytes(*drawing().render(width)))
    frames, palette = throbber_frames()
    with open(os.path.join(folder, "throbber.gif"), "wb") as f:
        f.write(gif_bytes(48, 48, frames, palette, 8))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
