#!/usr/bin/env python3
"""Draws the two pictures of the help pages into resources/help/ as WebP.

Usage: draw_help_pictures.py [output folder]

The drawings use the shapes of draw_icons.py; each layer is evaluated only
inside its own box. Encoding goes through the system's libwebp (lossless).
"""

import ctypes
import ctypes.util
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import draw_icons as d  # noqa: E402

BG = (246, 247, 251)
PANEL = (255, 255, 255)
LINE = (229, 231, 235)
BAR = (209, 213, 219)
SOFT_BAR = (229, 231, 235)
ACCENT = (37, 99, 235)
ACCENT_SOFT = (232, 240, 254)
MARK = (253, 230, 138)
PURPLE = (124, 58, 237)
INK = (55, 65, 81)


class Sketch:
    """Layers of (shape, colour, box) on a pixel grid."""

    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.rgb = [list(background) for _ in range(width * height)]

    def paint(self, shape, colour, x0, y0, x1, y1, pad=2):
        for j in range(max(0, int(y0) - pad), min(self.height, int(y1) + pad + 1)):
            y = j + 0.5
            row = j * self.width
            for i in range(max(0, int(x0) - pad), min(self.width, int(x1) + pad + 1)):
                cover = 0.5 - shape(i + 0.5, y)
                if cover <= 0:
                    continue
                a = min(cover, 1.0)
                p = self.rgb[row + i]
                for k in range(3):
                    p[k] = colour[k] * a + p[k] * (1 - a)

    def rect(self, x0, y0, x1, y1, colour, r=0.0):
        self.paint(d.box(x0, y0, x1, y1, r), colour, x0, y0, x1, y1)

    def frame(self, x0, y0, x1, y1, colour, r, width):
        self.paint(d.stroke(d.box(x0, y0, x1, y1, r), width), colour, x0, y0, x1, y1)

    def bytes(self):
        return bytes(max(0, min(255, round(v))) for p in self.rgb for v in p)


def text_plugin():
    """The search window: a list with highlighted words, the preview, its plugin popup."""
    s = Sketch(560, 340, BG)
    # Search box and tabs.
    s.rect(16, 14, 380, 48, PANEL, 9)
    s.frame(16, 14, 380, 48, ACCENT, 9, 2)
    s.paint(d.stroke(d.circle(36, 31, 7), 2.4), BAR, 26, 21, 46, 41)
    s.paint(d.segment(41, 36, 46, 41, 2.4), BAR, 38, 33, 48, 43)
    s.rect(58, 25, 118, 37, MARK, 3)
    s.rect(394, 16, 544, 46, LINE, 9)
    s.rect(398, 20, 468, 42, PANEL, 7)
    s.rect(414, 28, 452, 34, BAR, 3)
    s.rect(488, 28, 526, 34, BAR, 3)
    # Rows, the second one selected.
    for n in range(4):
        y = 62 + n * 66
        s.rect(16, y, 262, y + 58, ACCENT_SOFT if n == 1 else PANEL, 10)
        if n == 1:
            s.frame(16, y, 262, y + 58, ACCENT, 10, 2)
            s.rect(16, y + 8, 20, y + 50, ACCENT, 2)
        s.rect(26, y + 8, 68, y + 50, BG, 7)
        s.rect(78, y + 14, 246, y + 24, BAR, 4)
        s.rect(78 + 20 * n, y + 14, 118 + 20 * n, y + 24, MARK, 4)
        s.rect(78, y + 34, 190, y + 42, SOFT_BAR, 4)
    # Preview with its marks and buttons.
    s.rect(274, 62, 544, 322, PANEL, 12)
    for n, (width, mark) in enumerate([(240, 40), (210, None), (250, 120), (180, None), (230, 70), (120, None)]):
        y = 82 + n * 22
        s.rect(290, y, 290 + width, y + 9, BAR, 4)
        if mark is not None:
            s.rect(290 + mark, y - 1, 290 + mark + 44, y + 10, MARK, 4)
    s.rect(290, 290, 342, 312, ACCENT, 7)
    for n in range(3):
        s.frame(352 + n * 58, 290, 402 + n * 58, 312, LINE, 7, 1.5)
    # The plugin button, with the popup of plugins above it.
    s.paint(d.subtract(d.union(d.box(420, 296, 430, 306, 1.2), d.circle(425, 295, 2.6), d.circle(431, 301, 2.6)),
                       d.circle(420, 301, 2.2)), PURPLE, 414, 290, 436, 310)
    s.rect(400, 200, 532, 282, PANEL, 8)
    s.frame(400, 200, 532, 282, LINE, 8, 1.5)
    s.rect(404, 226, 528, 250, ACCENT_SOFT, 5)
    for n in range(3):
        s.rect(414, 210 + n * 24, 414 + (92, 70, 80)[n], 218 + n * 24, BAR, 4)
    return s


def keycap(s, x0, y0, x1, y1, accent=False):
    s.rect(x0, y0 + 3, x1, y1 + 3, BAR, 8)
    s.rect(x0, y0, x1, y1, ACCENT_SOFT if accent else PANEL, 8)
    s.frame(x0, y0, x1, y1, ACCENT if accent else LINE, 8, 1.5)


def input_plugin():
    """The keys of the search page: arrows, Enter, Tab, Esc, the page keys."""
    s = Sketch(560, 300, BG)
    # Up and Down.
    keycap(s, 40, 40, 110, 100, True)
    s.paint(d.polygon([(75, 55), (92, 80), (58, 80)]), ACCENT, 56, 53, 94, 82)
    keycap(s, 40, 120, 110, 180, True)
    s.paint(d.polygon([(75, 165), (92, 140), (58, 140)]), ACCENT, 56, 138, 94, 167)
    # Enter, bent arrow.
    keycap(s, 150, 40, 290, 100)
    s.paint(d.polyline([(262, 56), (262, 78), (190, 78)], 5), INK, 186, 52, 266, 82)
    s.paint(d.polygon([(178, 78), (194, 66), (194, 90)]), INK, 176, 64, 196, 92)
    # Tab, two arrows to a bar.
    keycap(s, 150, 120, 290, 180)
    s.paint(d.segment(185, 142, 245, 142, 4), INK, 183, 138, 258, 146)
    s.paint(d.polygon([(257, 142), (243, 132), (243, 152)]), INK, 241, 130, 259, 154)
    s.rect(259, 130, 264, 154, INK, 1)
    s.paint(d.segment(195, 162, 255, 162, 4), INK, 193, 158, 258, 166)
    s.paint(d.polygon([(183, 162), (197, 152), (197, 172)]), INK, 181, 150, 199, 174)
    s.rect(176, 150, 181, 174, INK, 1)
    # Esc, a cross.
    keycap(s, 330, 40, 420, 100)
    s.paint(d.union(d.segment(360, 55, 390, 85, 5), d.segment(390, 55, 360, 85, 5)), INK, 355, 50, 395, 90)
    # Page up and page down, double chevrons.
    keycap(s, 330, 120, 420, 180)
    s.paint(d.union(d.polyline([(360, 146), (375, 132), (390, 146)], 5), d.polyline([(360, 166), (375, 152), (390, 166)], 5)),
            INK, 355, 127, 395, 171)
    keycap(s, 450, 120, 520, 180)
    s.paint(d.union(d.polyline([(470, 134), (485, 148), (500, 134)], 5), d.polyline([(470, 154), (485, 168), (500, 154)], 5)),
            INK, 465, 129, 505, 173)
    # The search box they drive, with the typed words marked.
    s.rect(40, 220, 520, 262, PANEL, 10)
    s.frame(40, 220, 520, 262, ACCENT, 10, 2)
    s.rect(62, 235, 140, 247, MARK, 4)
    s.rect(146, 233, 148, 249, INK, 1)
    return s


def webp_lossless(width, height, rgb):
    library = ctypes.CDLL(ctypes.util.find_library("webp") or "libwebp.so.7")
    library.WebPEncodeLosslessRGB.restype = ctypes.c_size_t
    library.WebPEncodeLosslessRGB.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))]
    out = ctypes.POINTER(ctypes.c_uint8)()
    size = library.WebPEncodeLosslessRGB(rgb, width, height, width * 3, ctypes.byref(out))
    if not size:
        raise RuntimeError("WebP encoding failed")
    data = ctypes.string_at(out, size)
    library.WebPFree(out)
    return data


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "help")
    os.makedirs(folder, exist_ok=True)
    for name, drawing in (("text_plugin.webp", text_plugin), ("input_plugin.webp", input_plugin)):
        sketch = drawing()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(webp_lossless(sketch.width, sketch.height, sketch.bytes()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
