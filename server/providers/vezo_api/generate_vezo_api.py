#!/usr/bin/env python3
"""Writes vezo_api_messages.h and vezo_api_messages.cpp from vezo_api_messages.txt.

The packed layouts, their size checks, the initialisers and the field lists
the converters walk all come from the one table, so no message is laid out or
converted by hand. Run it after changing the table; `--check` only compares
(the test suite runs it so the checked-in files never drift).
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
TABLE = HERE / "vezo_api_messages.txt"
HEADER = HERE / "vezo_api_messages.h"
SOURCE = HERE / "vezo_api_messages.cpp"


class Field:
    def __init__(self, offset, kind, name, default):
        self.offset, self.name, self.default = offset, name, default
        m = re.fullmatch(r"(b|u16|u32|u64)(?:x(\d+))?|(bytes|text)(\d+)(z?)", kind)
        if not m:
            raise SystemExit(f"unknown field kind {kind!r} at {offset}")
        if m.group(1):
            self.base = m.group(1)
            self.count = int(m.group(2) or 0)
            unit = {"b": 1, "u16": 2, "u32": 4, "u64": 8}[self.base]
            self.width = unit * max(self.count, 1)
        else:
            self.base = m.group(3)
            self.count = int(m.group(4))
            self.width = self.count
            self.endsZero = bool(m.group(5))
        if self.base == "b" and self.count:
            raise SystemExit(f"byte arrays are bytesN, at {offset}")

    def member(self):
        if self.name:
            return self.name
        prefix = {"b": "byte", "u16": "word", "u32": "dword", "u64": "qword",
                  "bytes": "reserved", "text": "text"}[self.base]
        return f"{prefix}{self.offset}"

    def declaration(self):
        ctype = {"b": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t",
                 "u64": "std::uint64_t", "bytes": "std::uint8_t", "text": "char"}[self.base]
        if self.base in ("bytes", "text") or self.count:
            return f"{ctype} {self.member()}[{self.count}];"
        return f"{ctype} {self.member()};"

    def descriptors(self):
        if self.base in ("u16", "u32", "u64"):
            kind = {"u16": "U16", "u32": "U32", "u64": "U64"}[self.base]
            unit = {"u16": 2, "u32": 4, "u64": 8}[self.base]
            return [(self.offset + i * unit, unit, kind) for i in range(max(self.count, 1))]
        if self.base == "text" and self.endsZero:
            return [(self.offset, self.width, "TextEndsZero")]
        return []


class Layout:
    def __init__(self, name, size):
        self.name, self.size, self.fields = name, size, []

    def check(self, start):
        at = start
        for f in self.fields:
            if f.offset != at:
                raise SystemExit(f"{self.name}: field at {f.offset}, expected {at}")
            at += f.width
        if at != self.size:
            raise SystemExit(f"{self.name}: fields end at {at}, size is {self.size}")


def parse():
    types, entries, current = [], {}, None
    for number, raw in enumerate(TABLE.read_text().splitlines(), 1):
        line = raw.split("#", 1)[0].strip() if not raw.lstrip().startswith("type") else raw.strip()
        if not line:
            continue
        if line.startswith("type "):
            m = re.fullmatch(r'type (\w+) (0x[0-9A-Fa-f]{8}) (\d+) "([^"]+)"((?: \S+)*)', line)
            if not m:
                raise SystemExit(f"line {number}: bad type line")
            current = Layout(m.group(1), int(m.group(3)))
            current.code = int(m.group(2), 16)
            current.display = m.group(4)
            options = dict(o.split("=") if "=" in o else (o, "") for o in m.group(5).split())
            current.shape = "Fixed"
            current.countOffset, current.entry = 0, None
            if "count" in options:
                current.shape, current.countOffset = "Counted", int(options["count"])
                current.entry = options["entry"]
            elif "data" in options:
                current.shape, current.countOffset = "Data", int(options["data"])
            elif "error" in options:
                current.shape = "Error"
            types.append(current)
        elif line.startswith("entry "):
            _, name, size, *flags = line.split()
            current = Layout(name, int(size))
            current.initialiser = "init" in flags
            entries[name] = current
        else:
            m = re.fullmatch(r'(\d+) (\S+)(?: (\w+))?(?: =(.+))?', line)
            if not m:
                raise SystemExit(f"line {number}: bad field line")
            current.fields.append(Field(int(m.group(1)), m.group(2), m.group(3), m.group(4)))
    for t in types:
        t.check(24)
    for e in entries.values():
        e.check(0)
    if len(types) != 69 or len({t.code for t in types}) != 69:
        raise SystemExit(f"{len(types)} types, 69 distinct codes expected")
    return types, entries


BANNER = "// Written by generate_vezo_api.py from vezo_api_messages.txt; do not edit.\n// clang-format off\n"


def header(types, entries):
    out = [BANNER, "// The VEZO-API-12 messages as packed structures in host order, one a type,\n"
           "// with their initialisers and converters (see vezo_api.h).\n",
           "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n"
           "#include \"server/providers/vezo_api/vezo_api_header.h\"\n\n"]
    for e in entries.values():
        out.append(f"struct __attribute__((packed)) VezoApi{e.name} {{\n")
        for f in e.fields:
            out.append(f"    {f.declaration()}\n")
        out.append("};\n")
        out.append(f"static_assert(sizeof(VezoApi{e.name}) == {e.size});\n")
        if e.initialiser:
            out.append(f"void VezoApiInit{e.name}(VezoApi{e.name}& entry);\n")
        out.append("\n")
    for t in types:
        out.append(f"// {t.display}\n")
        out.append(f"struct __attribute__((packed)) VezoApi{t.name} {{\n")
        out.append(f"    static constexpr std::uint32_t kCode = 0x{t.code:08X};\n")
        out.append(f"    static constexpr std::size_t kFixedSize = {t.size};\n")
        if t.shape == "Counted":
            es = entries[t.entry].size
            out.append(f"    static constexpr std::size_t kEntrySize = {es};\n")
            out.append(f"    using Entry = VezoApi{t.entry};\n")
        out.append("    VezoApiHeader header;\n")
        for f in t.fields:
            out.append(f"    {f.declaration()}\n")
        out.append("};\n")
        out.append(f"static_assert(sizeof(VezoApi{t.name}) == {t.size});\n")
        if t.shape == "Counted":
            count = next(f for f in t.fields if f.offset == t.countOffset)
            out.append(f"static_assert(offsetof(VezoApi{t.name}, {count.member()}) == {t.countOffset});\n")
            out.append(f"static_assert(offsetof(VezoApi{t.name}, {count.member()}) + 2 == sizeof(VezoApi{t.name}));\n")
            out.append(f"static_assert(sizeof(VezoApi{t.entry}) == VezoApi{t.name}::kEntrySize);\n")
        if t.shape == "Data":
            out.append(f"static_assert(offsetof(VezoApi{t.name}, dataLength) == {t.countOffset});\n")
        arg = ", std::uint8_t kind" if any(f.default == "arg" for f in t.fields) else ""
        out.append(f"void VezoApiInit{t.name}(VezoApi{t.name}& message{arg});\n")
        out.append(f"[[nodiscard]] bool VezoApiConvert{t.name}(VezoApi{t.name}& message, std::size_t held,\n"
                   f"    VezoApiDirection direction);\n\n")
    return "".join(out)


def descriptor_array(name, fields):
    items = [d for f in fields for d in f.descriptors()]
    if not items:
        return f"constexpr std::span<const VezoApiField> {name}{{}};\n", False
    body = ",\n".join(f"    {{{o}, {w}, VezoApiFieldKind::{k}}}" for o, w, k in items)
    return f"constexpr VezoApiField {name}[] = {{\n{body},\n}};\n", True


def defaults(fields, target):
    lines = []
    for f in fields:
        if f.default is None:
            continue
        member = f"{target}.{f.member()}"
        if f.default == "arg":
            lines.append(f"    {member} = kind;\n")
        elif f.default.startswith('"'):
            text = f.default.strip('"')
            if len(text) + 1 > f.width:
                raise SystemExit(f"default {text!r} does not fit {f.width}")
            lines.append(f"    std::memcpy({member}, \"{text}\", {len(text) + 1});\n")
        elif f.count:
            lines.append(f"    for (std::size_t i = 0; i < {f.count}; ++i) {{\n        {member}[i] = {f.default};\n    }}\n")
        else:
            lines.append(f"    {member} = {f.default};\n")
    return "".join(lines)


def source(types, entries):
    out = [BANNER, "#include \"server/providers/vezo_api/vezo_api_messages.h\"\n\n"
           "#include <algorithm>\n#include <cstring>\n#include <span>\n\n"
           "#include \"server/providers/vezo_api/vezo_api_layout.h\"\n\nnamespace {\n\n"]
    for e in entries.values():
        text, _ = descriptor_array(f"k{e.name}Fields", e.fields)
        out.append(text)
    for t in types:
        text, _ = descriptor_array(f"k{t.name}Fields", t.fields)
        out.append(text)
    out.append("\n")
    for t in types:
        arg = ", 0" if any(f.default == "arg" for f in t.fields) else ""
        out.append(f"void Initialise{t.name}(void* message) {{\n"
                   f"    VezoApiInit{t.name}(*static_cast<VezoApi{t.name}*>(message){arg});\n}}\n")
    out.append("\n// Sorted by code, for the binary search of VezoApiFindType.\n")
    out.append("constexpr VezoApiMessageType kTypes[] = {\n")
    for t in sorted(types, key=lambda t: t.code):
        entry = f"k{t.entry}Fields" if t.entry else "std::span<const VezoApiField>{}"
        esize = entries[t.entry].size if t.entry else (1 if t.shape == "Data" else 0)
        out.append(f"    {{0x{t.code:08X}, \"{t.display}\", {t.size}, VezoApiShape::{t.shape}, "
                   f"{t.countOffset}, {esize},\n     k{t.name}Fields, {entry}, Initialise{t.name}}},\n")
    out.append("};\nstatic_assert(std::size(kTypes) == 69);\n\n} // namespace\n\n")
    out.append("std::span<const VezoApiMessageType> VezoApiMessageTypes() {\n    return kTypes;\n}\n\n")
    for e in entries.values():
        if e.initialiser:
            out.append(f"void VezoApiInit{e.name}(VezoApi{e.name}& entry) {{\n"
                       f"    std::memset(&entry, 0, sizeof entry);\n{defaults(e.fields, 'entry')}}}\n\n")
    for t in types:
        arg = ", std::uint8_t kind" if any(f.default == "arg" for f in t.fields) else ""
        extra = ""
        if t.shape == "Error":
            extra = ("    message.header.reference = ~std::uint64_t{0};\n"
                     "    message.header.secondReference = ~std::uint64_t{0};\n")
        out.append(f"void VezoApiInit{t.name}(VezoApi{t.name}& message{arg}) {{\n"
                   f"    std::memset(&message, 0, sizeof message);\n"
                   f"    message.header.code = VezoApi{t.name}::kCode;\n"
                   f"    message.header.length = VezoApi{t.name}::kFixedSize;\n"
                   f"{extra}{defaults(t.fields, 'message')}}}\n\n")
        out.append(f"bool VezoApiConvert{t.name}(VezoApi{t.name}& message, std::size_t held,\n"
                   f"    VezoApiDirection direction) {{\n"
                   f"    return VezoApiConvertType(*VezoApiFindType(VezoApi{t.name}::kCode), &message, held, direction);\n}}\n\n")
    return "".join(out)


def main():
    types, entries = parse()
    outputs = {HEADER: header(types, entries), SOURCE: source(types, entries)}
    if "--check" in sys.argv:
        stale = [p.name for p, text in outputs.items() if not p.exists() or p.read_text() != text]
        if stale:
            print("generate_vezo_api.py: stale: " + ", ".join(stale))
            return 1
        return 0
    for path, text in outputs.items():
        path.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
