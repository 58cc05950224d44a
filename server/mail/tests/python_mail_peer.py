#!/usr/bin/env python3
"""Python's own mail codecs and parser as the independent side of the mail
tests. One request a line on standard input, "<kind> <hex bytes>"; one
answer a line, tab-separated fields of hex bytes (or "error <text>").

  b64 DATA        base64.b64encode(DATA)
  qpdecode TEXT   quopri.decodestring(TEXT)
  qpencode DATA   quopri.encodestring(DATA), then quopri.decodestring of that
  header VALUE    the header value decoded by email.header (str, UTF-8)
  message BYTES   the message parsed with policy default: one field per
                  "Name=value" (From, Reply-To, To, Cc as "name|address"
                  joined by ";", Date in ISO form, Subject, Body; the count of
                  each header as "#Name=n")
"""
import base64
import email
import email.header
import email.policy
import quopri
import sys


def hexed(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return data.hex()


def addresses(header):
    if header is None:
        return ""
    return ";".join(f"{a.display_name}|{a.addr_spec}" for a in header.addresses)


def answer(kind, data):
    if kind == "b64":
        return [hexed(base64.b64encode(data))]
    if kind == "qpdecode":
        return [hexed(quopri.decodestring(data))]
    if kind == "qpencode":
        encoded = quopri.encodestring(data)
        return [hexed(encoded), hexed(quopri.decodestring(encoded))]
    if kind == "header":
        text = data.decode("ascii")
        return [hexed(str(email.header.make_header(email.header.decode_header(text))))]
    if kind == "message":
        message = email.message_from_bytes(data, policy=email.policy.default)
        fields = []
        for name in ("From", "Reply-To", "To", "Cc", "Bcc", "Date", "Subject"):
            fields.append(f"#{name}={len(message.get_all(name) or [])}")
        fields.append("From=" + addresses(message["From"]))
        fields.append("Reply-To=" + addresses(message["Reply-To"]))
        fields.append("To=" + addresses(message["To"]))
        fields.append("Cc=" + addresses(message["Cc"]))
        date = message["Date"]
        fields.append("Date=" + (date.datetime.isoformat() if date is not None else ""))
        fields.append("Subject=" + str(message["Subject"]))
        fields.append("Body=" + message.get_content().replace("\r\n", "\n"))
        fields.append("Defects=" + str(len(message.defects)))
        return [hexed(field) for field in fields]
    raise ValueError("unknown request " + kind)


def main():
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        kind, _, data = line.partition(" ")
        try:
            print("\t".join(answer(kind, bytes.fromhex(data))), flush=False)
        except Exception as error:  # the test reports the case
            print("error " + repr(error).replace("\t", " "))
    sys.stdout.flush()


main()
