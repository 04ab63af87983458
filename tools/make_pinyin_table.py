#!/usr/bin/env python3
"""Builds the pinyin table "contrib/pinyin.txt" from the Unihan readings.

Usage: make_pinyin_table.py <Unihan_Readings.txt[.bz2]> <output>

The readings of kMandarin, kHanyuPinyin, kXHC1983 and kTGHZ2013 are merged per
code point (first occurrence kept, in that order). Output, UTF-8, every line
ended by a line feed:

    # version: <Unicode version of the source>
    # source: <source file> (fields)
    U+4E2D: zhōng,zhòng  # 中

one data line per code point, in ascending order.
"""

import bz2
import os
import re
import sys

FIELDS = ("kMandarin", "kHanyuPinyin", "kXHC1983", "kTGHZ2013")


def readings_of(field, value):
    """The readings one Unihan field value lists, in order."""
    if field == "kMandarin":
        return value.split()
    out = []
    # "<locations>:<reading>[,<reading>...]" entries separated by blanks.
    for entry in value.split():
        _, sep, readings = entry.partition(":")
        if not sep:
            raise ValueError(f"malformed {field} value: {value!r}")
        out.extend(r for r in readings.split(",") if r)
    return out


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    opener = bz2.open if source.endswith(".bz2") else open

    version = "unknown"
    merged = {}
    with opener(source, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                m = re.match(r"#\s*Unicode version:\s*(\S+)", line)
                if m:
                    version = m.group(1)
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3 or parts[1] not in FIELDS:
                continue
            code_point = int(parts[0][2:], 16)
            merged.setdefault(code_point, {}).setdefault(parts[1], readings_of(parts[1], parts[2]))

    lines = [f"# version: unihan-{version}",
             f"# source: {os.path.basename(source)} ({', '.join(FIELDS)})"]
    for code_point in sorted(merged):
        readings = []
        for field in FIELDS:
            for r in merged[code_point].get(field, ()):
                if r not in readings:
                    readings.append(r)
        if readings:
            lines.append(f"U+{code_point:04X}: {','.join(readings)}  # {chr(code_point)}")

    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    temporary = output + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
