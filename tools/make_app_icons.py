#!/usr/bin/env python3
"""Draws the program's icon for the desktop's icon theme.

Usage: make_app_icons.py <output folder> <icon name> <size>...

Writes <output folder>/hicolor/<size>x<size>/apps/<icon name>.png for each
size, from the same drawing as the tray's and the windows' logo
(draw_icons.logo), so the launcher shows the program's own picture.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import draw_icons  # noqa: E402


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    folder, name, sizes = argv[1], argv[2], [int(s) for s in argv[3:]]
    for size in sizes:
        target = os.path.join(folder, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(target, exist_ok=True)
        with open(os.path.join(target, name + ".png"), "wb") as f:
            f.write(draw_icons.png_bytes(*draw_icons.logo().render(size)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
