#!/usr/bin/env python3
"""Writes the licence notice of the libraries the program contains.

Usage: make_licence_notice.py <output.txt> [<sqlcipher LICENSE>]

The notices and licence texts come from Debian's copyright files
(/usr/share/doc/<package>/copyright, /usr/share/common-licenses) and, for
SQLCipher, from the LICENSE file of its pinned sources. The output is kept in
the repository (resources/licences/notices.txt); run this again when a library
joins or leaves the program, and add its entry to LIBRARIES first.

Format: every library starts with a line of "=" and its name; a licence text
that several libraries share is written once at the end, after a line of "#",
as "Licence text <id>", and the entries refer to it as "[licence text <id>]".
"""

import re
import sys
import textwrap

DOC = "/usr/share/doc"
COMMON = "/usr/share/common-licenses"
RULE = "=" * 40
SHARED_RULE = "#" * 40


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def paragraphs(path):
    return re.split(r"\n[ \t]*\n", read(path))


def dep5_field(lines, start):
    """The value of the field at lines[start]: its first line's rest and the
    indented lines below, with " ." read as an empty line."""
    first = lines[start].split(":", 1)[1].strip()
    out = [first] if first else []
    for line in lines[start + 1:]:
        if not line.startswith((" ", "\t")):
            break
        out.append("" if line.strip() == "." else line.strip())
    return "\n".join(out)


def dep5_licence(package, name):
    for p in paragraphs(f"{DOC}/{package}/copyright"):
        lines = p.split("\n")
        for k, head in enumerate(lines[:-1]):
            if head.strip() != "License: " + name or not lines[k + 1].startswith((" ", "\t")):
                continue
            body = []
            for line in lines[k + 1:]:
                if not line.startswith((" ", "\t")):
                    break
                body.append("" if line.strip() == "." else line[1:].rstrip())
            return "\n".join(body).strip("\n")
    raise SystemExit(f"{package}: no licence text {name}")


def dep5_copyright(package):
    """The copyright holders of the package's main files ("Files: *")."""
    for p in paragraphs(f"{DOC}/{package}/copyright"):
        lines = p.split("\n")
        if lines[0].strip() == "Files: *":
            for i, line in enumerate(lines):
                if line.startswith("Copyright:"):
                    value = dep5_field(lines, i)
                    return "\n".join(
                        l if l.lower().startswith("copyright") else "Copyright " + l
                        for l in value.split("\n") if l.strip())
    raise SystemExit(f"{package}: no Files: * paragraph")


def lines_between(package, start, end):
    """Lines of a free-form copyright file from the one starting with `start`
    up to, not including, the one starting with `end` (or the end)."""
    text = read(f"{DOC}/{package}/copyright").split("\n")
    i = next(k for k, l in enumerate(text) if l.strip().startswith(start))
    j = next((k for k in range(i + 1, len(text)) if end and text[k].strip().startswith(end)), len(text))
    return "\n".join(text[i:j]).strip("\n")


def ref(*ids):
    return "\n".join(f"The full licence text: [licence text {i}]" for i in ids)


# Shared licence texts: id -> (title, text).
SHARED = {
    "LGPL-2": ("GNU Library General Public License, version 2", lambda: read(f"{COMMON}/LGPL-2")),
    "LGPL-2.1": ("GNU Lesser General Public License, version 2.1", lambda: read(f"{COMMON}/LGPL-2.1")),
    "GPL-3": ("GNU General Public License, version 3", lambda: read(f"{COMMON}/GPL-3")),
    "Apache-2.0": ("Apache License, Version 2.0", lambda: read(f"{COMMON}/Apache-2.0")),
}


def sqlcipher_licence():
    return read(SQLCIPHER_LICENSE).strip("\n")


# name -> parts of its entry, in order.
LIBRARIES = [
    ("wxWidgets", lambda: [
        dep5_copyright("libwxbase3.2-1"),
        "wxWindows Library Licence, Version 3.1:\n\n" + dep5_licence("libwxbase3.2-1", "wxWindows"),
        ref("LGPL-2")]),
    ("GTK", lambda: [
        dep5_copyright("libgtk-3-0"),
        "GTK is free software; you can redistribute it and/or modify it under the terms of the GNU Lesser "
        "General Public License as published by the Free Software Foundation; either version 2 of the "
        "License, or (at your option) any later version.",
        ref("LGPL-2", "LGPL-2.1")]),
    ("GLib", lambda: [
        dep5_copyright("libglib2.0-0"),
        dep5_licence("libglib2.0-0", "LGPL-2.1+"),
        ref("LGPL-2.1")]),
    ("Pango", lambda: [
        dep5_copyright("libpango-1.0-0"),
        dep5_licence("libpango-1.0-0", "LGPL-2+"),
        ref("LGPL-2")]),
    ("WebKitGTK", lambda: [
        dep5_copyright("libwebkit2gtk-4.0-37"),
        "WebKitGTK is licensed under the BSD 2-clause licence and, for parts of it, under the GNU Library "
        "General Public License version 2 or later. BSD 2-clause licence:\n\n"
        + dep5_licence("libwebkit2gtk-4.0-37", "BSD-2-clause"),
        ref("LGPL-2")]),
    ("libsoup", lambda: [
        dep5_copyright("libsoup2.4-1"),
        dep5_licence("libsoup2.4-1", "LGPL-2+"),
        ref("LGPL-2", "LGPL-2.1")]),
    ("libX11", lambda: [lines_between("libx11-6", "The following is the 'standard copyright'", "---")]),
    ("libXtst", lambda: [lines_between("libxtst6", "Copyright 1990, 1991 by UniSoft", None)]),
    ("libsodium", lambda: [
        dep5_copyright("libsodium23"),
        dep5_licence("libsodium23", "ISC")]),
    ("curl", lambda: [
        dep5_copyright("libcurl4"),
        dep5_licence("libcurl4", "curl")]),
    ("Eclipse Mosquitto", lambda: [
        dep5_copyright("libmosquitto1"),
        "libmosquitto is dual licensed under the Eclipse Public License 2.0 and the Eclipse Distribution "
        "License 1.0; this program uses it under the Eclipse Distribution License 1.0:\n\n"
        + dep5_licence("libmosquitto1", "EDL-1.0")]),
    ("ICU", lambda: [
        dep5_copyright("libicu72"),
        dep5_licence("libicu72", "MIT")]),
    ("libzip", lambda: [
        "Copyright (C) 1999-2020 Dieter Baron and Thomas Klausner",
        lines_between("libzip4", "Redistribution and use in source and binary forms", "License gladman-fcrypt")]),
    ("Lua", lambda: [
        dep5_copyright("liblua5.4-0"),
        textwrap.dedent(dep5_licence("liblua5.4-0", "Expat"))]),
    ("Protocol Buffers", lambda: [
        dep5_copyright("libprotobuf32"),
        dep5_licence("libprotobuf32", "BSD-3-Clause~Google")]),
    ("OpenSSL", lambda: [
        dep5_copyright("libssl3"),
        "Licensed under the Apache License 2.0.",
        ref("Apache-2.0")]),
    ("GCC runtime libraries (libstdc++, libgcc)", lambda: [
        "Copyright (C) 1986-2022 Free Software Foundation, Inc.",
        "The GCC runtime libraries are free software; you can redistribute them and/or modify them under the "
        "terms of the GNU General Public License as published by the Free Software Foundation; either version 3, "
        "or (at your option) any later version, with the GCC Runtime Library Exception, version 3.1:\n\n"
        + lines_between("libgcc-s1", "GCC RUNTIME LIBRARY EXCEPTION", "libquadmath/"),
        ref("GPL-3")]),
    ("GNU C Library", lambda: [
        "Copyright (C) 1991-2022 Free Software Foundation, Inc.",
        "The GNU C Library is free software; you can redistribute it and/or modify it under the terms of the "
        "GNU Lesser General Public License as published by the Free Software Foundation; either version 2.1 of "
        "the License, or (at your option) any later version. Some of its parts carry permissive notices of "
        "their own; all of them are listed in /usr/share/doc/libc6/copyright.",
        ref("LGPL-2.1")]),
    ("SQLite", lambda: [
        "The author disclaims copyright to this source code. In place of a legal notice, here is a blessing:\n\n"
        "    May you do good and not evil.\n"
        "    May you find forgiveness for yourself and forgive others.\n"
        "    May you share freely, never taking more than you give."]),
    ("SQLCipher", lambda: [sqlcipher_licence()]),
    ("JSON for Modern C++", lambda: [
        dep5_copyright("nlohmann-json3-dev"),
        dep5_licence("nlohmann-json3-dev", "Expat")]),
]

INTRO = ("This program contains the open-source software listed below. Each entry gives the library's "
         "name, its copyright notices and its licence. Licence texts that several libraries share follow "
         'the last entry, each once, under "Licence text" and its short name.')


def main(argv):
    global SQLCIPHER_LICENSE
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    SQLCIPHER_LICENSE = argv[2] if len(argv) == 3 else "node_modules/@commapp/sqlcipher-amalgamation/LICENSE"
    out = [INTRO]
    used = []
    for name, parts in LIBRARIES:
        entry = "\n\n".join(p.strip("\n") for p in parts())
        for shared in re.findall(r"\[licence text ([^\]]+)\]", entry):
            if shared not in used:
                used.append(shared)
        out.append(f"{RULE}\n{name}\n\n{entry}")
    for shared in sorted(used, key=list(SHARED).index):
        title, text = SHARED[shared]
        out.append(f"{SHARED_RULE}\nLicence text {shared}\n{title}\n\n{text().strip(chr(10))}")
    with open(argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
