#!/usr/bin/env python3
"""Turns one file into a C++ source holding its bytes.

Usage: embed_resource.py <input> <output.cpp> <symbol>

The source defines `const std::string_view <symbol>` over the file's bytes.
"""

import os
import sys

CHUNK = 64


def literal(chunk):
    out = []
    for b in chunk:
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    source, output, symbol = argv[1:]
    with open(source, "rb") as f:
        data = f.read()
    body = "\n".join(literal(data[i:i + CHUNK]) for i in range(0, len(data), CHUNK)) or '""'
    text = (f"// Generated from {os.path.basename(source)}; do not edit.\n"
            "#include <string_view>\n\n"
            "namespace {\n"
            f"constexpr char bytes[] =\n{body};\n"
            "}\n\n"
            f"extern const std::string_view {symbol};\n"
            f"const std::string_view {symbol}{{bytes, sizeof(bytes) - 1}};\n")
    temporary = output + ".tmp"
    with open(temporary, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
