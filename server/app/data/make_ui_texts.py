#!/usr/bin/env python3
"""Makes from the user-interface text table the built-in German table (C++)
and the translation source of the English texts (a Qt .ts file, which
lrelease turns into the .qm file the program loads).

Rows: Id,German,English. A numeric id is a string resource; any other id is
the Qt context of a widget text looked up by its German text. "\\t" in a text
is a tab. The .ts file carries the program's version as its marker."""

import csv
import re
import sys
from xml.sax.saxutils import escape

STRING_CONTEXT = "MoltraneStrings"
MARKER_CONTEXT = "MoltraneVersion"
MARKER_SOURCE = "FileVersion"


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8", newline="") as table:
        reader = csv.reader(table)
        header = next(reader)
        if header[:3] != ["Id", "German", "English"]:
            sys.exit(f"{path}: the header must be Id,German,English")
        seen = set()
        for number, row in enumerate(reader, start=2):
            if len(row) != 3:
                sys.exit(f"{path}:{number}: three columns expected")
            ident, german, english = (cell.replace("\\t", "\t") for cell in row)
            key = (ident, german) if not ident.isdigit() else (ident,)
            if key in seen:
                sys.exit(f"{path}:{number}: {ident} twice")
            seen.add(key)
            rows.append((ident, german, english))
    return rows


def cpp_text(text):
    out = []
    for byte in text.encode("utf-8"):
        if byte in (0x22, 0x5C):
            out.append("\\" + chr(byte))
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append(f'\\x{byte:02x}""')
    return '"' + "".join(out) + '"'


def write_cpp(rows, path):
    lines = [
        "// Generated from server/app/data/ui_texts.csv; do not edit.",
        '#include "server/app/ui_texts.h"',
        "",
        "const std::vector<UiTextRow>& GetUiTextRows() {",
        "    static const std::vector<UiTextRow> rows = {",
    ]
    for ident, german, english in rows:
        number = ident if ident.isdigit() else "0"
        context = "" if ident.isdigit() else ident
        lines.append(f"        {{{number}u, {cpp_text(context)}, {cpp_text(german)}, "
                     f"{'true' if english else 'false'}}},")
    lines += ["    };", "    return rows;", "}", ""]
    write_if_changed(path, "\n".join(lines))


def write_ts(rows, version, path):
    contexts = {}
    for ident, german, english in rows:
        if not english:
            continue
        if ident.isdigit():
            contexts.setdefault(STRING_CONTEXT, []).append((german, ident, english))
        else:
            contexts.setdefault(ident, []).append((german, "", english))
    contexts[MARKER_CONTEXT] = [(MARKER_SOURCE, "", version)]
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<!DOCTYPE TS>",
           '<TS version="2.1" language="en_GB" sourcelanguage="de_DE">']
    for name, messages in contexts.items():
        out.append(f"<context><name>{escape(name)}</name>")
        for source, comment, translation in messages:
            out.append("<message>")
            out.append(f"<source>{escape(source)}</source>")
            if comment:
                out.append(f"<comment>{escape(comment)}</comment>")
            out.append(f"<translation>{escape(translation)}</translation>")
            out.append("</message>")
        out.append("</context>")
    out.append("</TS>")
    write_if_changed(path, "\n".join(out) + "\n")


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as new:
        new.write(text)


def read_version(path):
    """MOLTRANE_VERSION_TEXT of the generated version header."""
    with open(path, encoding="utf-8") as header:
        for line in header:
            match = re.match(r'#define MOLTRANE_VERSION_TEXT "([^"]*)"', line)
            if match:
                return match.group(1)
    sys.exit(f"{path}: no MOLTRANE_VERSION_TEXT")


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: make_ui_texts.py TABLE VERSION_HEADER OUT.cpp OUT.ts")
    rows = read_rows(sys.argv[1])
    write_cpp(rows, sys.argv[3])
    write_ts(rows, read_version(sys.argv[2]), sys.argv[4])


main()
