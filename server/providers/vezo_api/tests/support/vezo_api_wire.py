#!/usr/bin/env python3
"""An independent reader and writer of VEZO-API-12 messages.

Written from the interface's own tables, not from our C++ table, with
Python's struct module: big-endian on the wire, little-endian for the host
forms our tests compare. A VEZO server stand-in can import it; the tests run
it as a program:

  vezo_api_wire.py check FILE   FILE holds pairs (host bytes, wire bytes) of
                                our converters; each wire form must decode to
                                the host form's values, "ends 0" texts cut.
  vezo_api_wire.py build FILE   writes pairs (wire bytes, expected host bytes)
                                of every type, random values from a fixed seed.

A record is a 32-bit little-endian length and that many bytes.
"""
import random
import struct
import sys

# Body tokens after the 24-byte header, in order: H u16, I u32, Q u64, B byte,
# Ns N bytes, Nt N text bytes, Nz N text bytes whose last one is forced to 0,
# NH N u16 values.
MESSAGES = {
    0x00000100: ("Request: Fixed Infos", "B B"),
    0x00000101: ("Request: Variable Infos", "B B"),
    0x00000104: ("Request: Host alive", ""),
    0x81000100: ("Response: Fixed Infos", "12t 24s H 2s H H H H H H 520z H"),
    0x81000101: ("Response: Variable Infos", "12t 19H 60s I 18z 2s H"),
    0x81000104: ("Response: Host alive", "H I 18z 2s"),
    0x00000200: ("Request: Login", "12t 6s 33z B 16z I"),
    0x81000200: ("Response: Login", "H"),
    0x00000201: ("Request: Logout", ""),
    0x81000201: ("Response: Logout", ""),
    0x03000103: ("Indication: Keep Alive", ""),
    0x83000001: ("Indication: Identifier not valid", "H H H H"),
    0x83000102: ("Indication: B-Channel Resources changed", "9H I 18z 2s H"),
    0x03000000: ("Indication: ERROR to Vezo", ""),
    0x83000000: ("Indication: ERROR to Application", ""),
    0x00000300: ("Request: Anouncement Status", "2s"),
    0x81000300: ("Response: Anouncement Status", "H"),
    0x00000302: ("Request: Add Anouncement", "H 33z B"),
    0x81000302: ("Response: Add Anouncement", "H H"),
    0x00000303: ("Request: Remove Anouncement", "H"),
    0x81000303: ("Response: Remove Anouncement", "H H"),
    0x02000304: ("Command: Delete Anouncement", "H"),
    0x83000301: ("Indication: Anouncement Statuschange", "H H 33z 13z 13z B I"),
    0x00000400: ("Request: Activate C-Group", "H H B B B B H H B B B B"),
    0x81000400: ("Response: Alloc C-Group", "H H H H B B H H B B"),
    0x00000401: ("Request: Modify C-Group", "H H H B B B B H H B B B B"),
    0x81000401: ("Response: Modify C-Group", "H H H H B B B B H H"),
    0x0000050C: ("Request: Change C-Group", "H H H 2s"),
    0x8100050C: ("Response: Change C-Group assignment", "H H H 2s H"),
    0x02000402: ("Command: Delete C-Group", "H B B"),
    0x83000402: ("Indication: Deleted C-Group", "H"),
    0x83000403: ("Indication: Resources Changed", "H H H"),
    0x00000500: ("Request: Outgoing call",
                 "H B B B 23z H B B H 23t 33t H 23z 33z 2s H B 5s H 16H 16H H 2s B B H H"),
    0x81000500: ("Response: Outgoing Call", "H H H 2s H"),
    0x02000501: ("Command: Expand Called Number", "H H 23z B"),
    0x02000503: ("Command: Pick Up", "H H 6s H 23z 33z 16H H 2s"),
    0x02000504: ("Command: Disconnect", "H H 2s H 23z 33z"),
    0x02000506: ("Command: Call Transfer", "H H H 23z 33z"),
    0x02000508: ("Command: Route Optimization", "H H H"),
    0x02000509: ("Command: Notification",
                 "H H H H 16H B B H B B H B B H 2s B B B B B B B 257z"),
    0x83000502: ("Indication: Connection Event",
                 "H H B B B 23z 2s H 8s H 23z 33z H 23z 33z H 23z 33z"),
    0x83000505: ("Indication: Connection Disconnected", "H H B B B B"),
    0x83000507: ("Indication: Charging Info", "H H 10z"),
    0x8300050A: ("Indication: Input or end of phase", "H H H 32s 2s"),
    0x8300050B: ("Indication: Play Ready", "H H H 2s"),
    0x02000600: ("Command: Switch B-Channels", "H H H B B B B B B"),
    0x02000601: ("Command: Disconnect B-Channel Switch", "H H H"),
    0x02000700: ("Command: Add Subscriber to Conference", "H H B B B B B B B B"),
    0x02000701: ("Command: Remove Subscriber from Conference", "H H"),
    0x02000702: ("Command: Modify Subscriber Conferencemode", "H H B B B B B B"),
    0x02000704: ("Command: Play to Conference", "H H 16H 2s H 2s"),
    0x83000703: ("Indication: Conference Event", "H H 2s"),
    0x00000800: ("Request: Get Recorder", ""),
    0x81000800: ("Response: Get Recorder", "H"),
    0x00000801: ("Request: Start Record", "H H"),
    0x81000801: ("Response: Start Record", "H"),
    0x00000802: ("Request: Start Record Conference", "H H"),
    0x81000802: ("Response: Start Record Conference", "H"),
    0x02000802: ("Command: Stop Record", "2s H"),
    0x02000803: ("Command: Release Recorder", "2s"),
    0x00000900: ("Request: Up-/download", ""),
    0x81000900: ("Response: Up-/download request", "H H"),
    0x00000901: ("Request: Wave File download", "H 46s I"),
    0x81000901: ("Response: Wave File download", "H"),
    0x00000902: ("Request: Wave File upload", "H"),
    0x81000902: ("Response: Wave File upload", "H H 46s I"),
    0x02000901: ("Download: WaveFile", "I"),
    0x02000902: ("Command: Abort Download", ""),
    0x83000902: ("Indication: Wave Chunk", "H 2s I"),
}

# Fixed sizes from the code table; counted types: (count token index, entry tokens).
SIZES = {
    0x00000100: 26, 0x00000101: 26, 0x00000104: 24, 0x00000200: 96, 0x00000201: 24,
    0x00000300: 26, 0x00000302: 60, 0x00000303: 26, 0x00000400: 40, 0x00000401: 42,
    0x00000500: 258, 0x0000050C: 32, 0x00000800: 24, 0x00000801: 28, 0x00000802: 28,
    0x00000900: 24, 0x00000901: 76, 0x00000902: 26, 0x02000304: 26, 0x02000402: 28,
    0x02000501: 52, 0x02000503: 128, 0x02000504: 88, 0x02000506: 86, 0x02000508: 30,
    0x02000509: 342, 0x02000600: 36, 0x02000601: 30, 0x02000700: 36, 0x02000701: 28,
    0x02000702: 34, 0x02000704: 66, 0x02000802: 28, 0x02000803: 26, 0x02000901: 28,
    0x02000902: 24, 0x03000000: 24, 0x03000103: 24, 0x81000100: 598, 0x81000101: 160,
    0x81000104: 50, 0x81000200: 26, 0x81000201: 24, 0x81000300: 26, 0x81000302: 28,
    0x81000303: 28, 0x81000400: 40, 0x81000401: 40, 0x81000500: 34, 0x8100050C: 34,
    0x81000800: 26, 0x81000801: 26, 0x81000802: 26, 0x81000900: 28, 0x81000901: 26,
    0x81000902: 78, 0x83000000: 24, 0x83000001: 32, 0x83000102: 68, 0x83000301: 92,
    0x83000402: 26, 0x83000403: 30, 0x83000502: 240, 0x83000505: 32, 0x83000507: 38,
    0x8300050A: 64, 0x8300050B: 32, 0x83000703: 30, 0x83000902: 32,
}
ENTRIES = {
    0x81000100: "2s H H H 10s Q 8s",
    0x81000101: "2s 10H 50s",
    0x81000300: "H H 33z 13z I 13z B",
    0x83000102: "2s 7H",
}
DATA = {0x02000901, 0x83000902}  # the last u32 of the body counts data bytes
ERRORS = {0x03000000, 0x83000000}


def tokens(spec):
    """(struct format without byte order, [(value index, text width)] of the ends-0 texts)."""
    fmt, ends_zero, index = "", [], 0
    for token in spec.split():
        count, kind = (int(token[:-1]), token[-1]) if len(token) > 1 else (1, token)
        if kind in "stz":
            fmt += f"{count}s"
            if kind == "z":
                ends_zero.append(index)
            index += 1
        else:
            fmt += f"{count}{kind}"
            index += count
    return fmt, ends_zero


def layout(code):
    fmt, ends_zero = tokens(MESSAGES[code][1])
    if struct.calcsize("<IQQI" + fmt) != SIZES[code]:
        raise SystemExit(f"0x{code:08X}: layout of {struct.calcsize('<IQQI' + fmt)} bytes")
    return fmt, ends_zero


def entry_layout(code):
    return tokens(ENTRIES[code])


def decode(data, order):
    """The message's values: (header, body, entries, data bytes, embedded)."""
    code, reference, second, length = struct.unpack_from(order + "IQQI", data)
    fmt, _ = layout(code)
    body = list(struct.unpack_from(order + fmt, data, 24))
    size = SIZES[code]
    entries, rest, embedded = [], b"", None
    if code in ENTRIES:
        efmt, _ = entry_layout(code)
        esize = struct.calcsize("<" + efmt)
        count = body[-1]
        for i in range(count):
            if size + (i + 1) * esize > length:
                break
            entries.append(list(struct.unpack_from(order + efmt, data, size + i * esize)))
    elif code in DATA:
        rest = bytes(data[size:size + body[-1]])
    elif code in ERRORS and length > 24:
        embedded = decode(data[24:length], order)
    return (code, reference, second, length), body, entries, rest, embedded


def cut(values, ends_zero):
    for i in ends_zero:
        values[i] = values[i][:-1] + b"\0"
    return values


def terminated(decoded):
    """The values with each ends-0 text's last byte 0, as a converter leaves them."""
    header, body, entries, rest, embedded = decoded
    _, ends_zero = layout(header[0])
    body = cut(list(body), ends_zero)
    if entries:
        _, entry_zero = entry_layout(header[0])
        entries = [cut(list(e), entry_zero) for e in entries]
    return header, body, entries, rest, terminated(embedded) if embedded else None


def encode(order, code, reference, second, body, entries=(), rest=b"", embedded=b""):
    fmt, _ = layout(code)
    payload = struct.pack(order + fmt, *body)
    if code in ENTRIES:
        efmt, _ = entry_layout(code)
        payload += b"".join(struct.pack(order + efmt, *e) for e in entries)
    payload += rest + embedded
    return struct.pack(order + "IQQI", code, reference, second, 24 + len(payload)) + payload


def random_values(rng, spec):
    values = []
    for token in spec.split():
        count, kind = (int(token[:-1]), token[-1]) if len(token) > 1 else (1, token)
        if kind in "stz":
            values.append(bytes(rng.randrange(256) for _ in range(count)))
        else:
            bits = {"B": 8, "H": 16, "I": 32, "Q": 64}[kind]
            values.extend(rng.getrandbits(bits) for _ in range(count))
    return values


def random_message(rng, code, embed=True):
    """Host and wire bytes of one message of `code` with random values."""
    body = random_values(rng, MESSAGES[code][1])
    entries, rest, inner_host, inner_wire = [], b"", b"", b""
    if code in ENTRIES:
        entries = [random_values(rng, ENTRIES[code]) for _ in range(rng.randrange(4))]
        body[-1] = len(entries)
    elif code in DATA:
        rest = bytes(rng.randrange(256) for _ in range(rng.randrange(12)))
        body[-1] = len(rest)
    elif code in ERRORS and embed:
        inner = rng.choice([c for c in MESSAGES if c not in ERRORS])
        inner_host, inner_wire = random_message(rng, inner, embed=False)
    reference, second = rng.getrandbits(64), rng.getrandbits(64)
    wire = encode(">", code, reference, second, body, entries, rest, inner_wire)
    _, ends_zero = layout(code)
    body = cut(body, ends_zero)
    if entries:
        _, entry_zero = entry_layout(code)
        entries = [cut(e, entry_zero) for e in entries]
    host = encode("<", code, reference, second, body, entries, rest, inner_host)
    return host, wire


def read_records(path):
    data, records, at = open(path, "rb").read(), [], 0
    while at < len(data):
        (length,) = struct.unpack_from("<I", data, at)
        records.append(data[at + 4:at + 4 + length])
        at += 4 + length
    return records


def write_records(path, records):
    with open(path, "wb") as out:
        for record in records:
            out.write(struct.pack("<I", len(record)) + record)


def check(path):
    records, failures = read_records(path), 0
    pairs = list(zip(records[0::2], records[1::2]))
    for host, wire in pairs:
        ours = decode(wire, ">")
        expected = terminated(decode(host, "<"))
        if ours != expected:
            failures += 1
            print(f"0x{ours[0][0]:08X} {MESSAGES[ours[0][0]][0]}: {ours} != {expected}")
    seen = {decode(host, "<")[0][0] for host, _ in pairs}
    missing = set(MESSAGES) - seen
    if missing:
        failures += 1
        print("types not seen: " + ", ".join(f"0x{c:08X}" for c in sorted(missing)))
    print(f"checked {len(pairs)} failures {failures}")
    return 1 if failures else 0


def build(path):
    rng = random.Random(8820)
    records = []
    for code in sorted(MESSAGES):
        for _ in range(3):
            host, wire = random_message(rng, code)
            records += [wire, host]
    write_records(path, records)
    print(f"built {len(records) // 2}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("check", "build"):
        print(__doc__)
        sys.exit(2)
    for code in MESSAGES:
        layout(code)
    sys.exit(check(sys.argv[2]) if sys.argv[1] == "check" else build(sys.argv[2]))
