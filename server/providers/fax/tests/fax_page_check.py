#!/usr/bin/env python3
# An independent check of a fax page: renders the expected bitmap of a text
# from the checked-in glyph tables, reads the page that fax2tiff decoded
# (uncompressed by tiffcp) and compares them pixel by pixel.
#   fax_page_check.py decoded.tif fax_fonts.cpp font scale text-file
# Prints "rows=N" and exits 0 when equal, else prints the first difference.
import re
import struct
import sys

WIDTH = 1728
MARGIN = 78


def tables(path):
    text = open(path).read()
    out = {}
    for name, body in re.findall(r"const std::uint16_t (\w+)\[\d+\] = \{(.*?)\};", text, re.S):
        words = [int(w, 16) for w in re.findall(r"0x[0-9A-F]{4}", body)]
        glyphs = []
        current = []
        for w in words:
            if w == 0xFFFF:
                glyphs.append(current)
                current = []
            else:
                current.append(w)
        out[name] = glyphs
    return out


def units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return [data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)]


def render(text, glyphs, scale):
    white = [0] * WIDTH
    rows = [list(white)] + [list(white) for _ in range(MARGIN)]
    rows = rows[1:]  # the EOL carries no row
    u = units(text)
    sep = units("------\r\n")
    i = 0
    while i < len(u):
        if u[i:i + 8] == sep:
            i += 8
            line = [0] * MARGIN + [1] * 1556 + [0] * 94
            rows += [list(white) for _ in range(15)] + [line, list(line)] + \
                [list(white) for _ in range(15)]
            continue
        cols = [0] * MARGIN
        while i < len(u) and len(cols) < 1634:
            c = u[i]
            if c in (13, 10):
                i += 1
                if i < len(u) and u[i] == (10 if c == 13 else 13):
                    i += 1
                break
            if c == 0x5C and i + 1 < len(u) and u[i + 1] == 0x6E:
                i += 2
                break
            i += 1
            code = c & 0xFF
            if code < 32:
                code = 32
            for w in glyphs[code - 32]:
                cols += [w] * scale
            cols += [0, 0]
        cols += [0] * (WIDTH - len(cols))
        for r in range(16):
            line = [(w >> r) & 1 for w in cols]
            rows += [list(line) for _ in range(scale)]
    rows += [list(white) for _ in range(2)]
    rows += [list(white) for _ in range(MARGIN)]
    return rows


def read_tiff(path):
    data = open(path, "rb").read()
    endian = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(endian + "I", data[4:8])
    (count,) = struct.unpack(endian + "H", data[ifd:ifd + 2])
    tags = {}
    for k in range(count):
        entry = data[ifd + 2 + 12 * k:ifd + 14 + 12 * k]
        tag, kind, n = struct.unpack(endian + "HHI", entry[:8])
        size = {3: 2, 4: 4}.get(kind, 1)
        fmt = {3: "H", 4: "I"}.get(kind, "B")
        raw = entry[8:12] if n * size <= 4 else data[struct.unpack(endian + "I", entry[8:12])[0]:][:n * size]
        tags[tag] = list(struct.unpack(endian + fmt * n, raw[:n * size]))
    width, length = tags[256][0], tags[257][0]
    if tags.get(259, [1])[0] != 1:
        sys.exit("fax_page_check: the TIFF is compressed")
    reverse = tags.get(266, [1])[0] == 2
    black_is_one = tags.get(262, [0])[0] == 0
    pixels = b"".join(data[o:o + c] for o, c in zip(tags[273], tags[279]))
    stride = (width + 7) // 8
    rows = []
    for y in range(length):
        line = pixels[y * stride:(y + 1) * stride]
        row = []
        for byte in line:
            if reverse:
                byte = int("{:08b}".format(byte)[::-1], 2)
            for b in range(8):
                bit = (byte >> (7 - b)) & 1
                row.append(bit if black_is_one else 1 - bit)
        rows.append(row[:width])
    return width, rows


def main():
    tif, fonts, font, scale, text_path = sys.argv[1:6]
    glyphs = tables(fonts)["kFixed" if font == "2" else "kProportional"]
    text = open(text_path, encoding="utf-8", errors="surrogateescape", newline="").read()
    expected = render(text, glyphs, int(scale))
    width, got = read_tiff(tif)
    if width != WIDTH:
        sys.exit("width %d" % width)
    # fax2tiff ends the page with a white row for each EOL after the last
    # line (the end marks) or for the padding behind it.
    trailing = got[len(expected):]
    if len(got) < len(expected) or any(any(row) for row in trailing):
        print("rows %d, expected %d" % (len(got), len(expected)))
        sys.exit(1)
    got = got[:len(expected)]
    for y, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            x = next(i for i in range(WIDTH) if a[i] != b[i])
            print("row %d differs at pixel %d" % (y, x))
            sys.exit(1)
    print("rows=%d" % len(expected))


main()
