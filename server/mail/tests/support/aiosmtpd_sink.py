#!/usr/bin/python3
"""An SMTP server for the mail tests: aiosmtpd on a free loopback port that
keeps every mail it receives in a folder, as it received it, and beside it
what Python's email package reads in it (with --discard it keeps nothing,
for the benchmark).

    aiosmtpd_sink.py FOLDER [--login USER PASSWORD] [--tls CERT KEY] [--discard]

Prints "READY <port>" once it serves; ends when its standard input closes.
Per mail N: N.eml (the data as received, dot-stuffing undone), N.envelope
("from ADDRESS" and one "rcpt ADDRESS" line each) and N.summary (one line
per fact, see summarize)."""

import base64
import email
import email.policy
import hashlib
import logging
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def summarize(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    lines = []
    for name in ("From", "To", "Cc", "Bcc", "Subject", "Reply-To"):
        value = message.get(name)
        if value is not None:
            lines.append("header %s %s" % (name, str(value)))
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        filename = part.get_filename() or "-"
        kind = part.get_content_type()
        lines.append("part %s %s %d %s" % (kind, filename, len(payload),
                                           hashlib.sha256(payload).hexdigest()))
        if part.get_content_maintype() == "text" and filename == "-":
            text = part.get_content()
            lines.append("text %s %s" % (kind, base64.b64encode(text.encode("utf-8")).decode()))
    return "\n".join(lines) + "\n"


class Keeper:
    def __init__(self, folder, discard):
        self.folder = folder
        self.discard = discard
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.discard:
            return "250 Message accepted for delivery"
        self.count += 1
        stem = os.path.join(self.folder, str(self.count))
        raw = envelope.original_content
        with open(stem + ".eml.tmp", "wb") as out:
            out.write(raw)
        with open(stem + ".envelope", "w") as out:
            out.write("from %s\n" % envelope.mail_from)
            for rcpt in envelope.rcpt_tos:
                out.write("rcpt %s\n" % rcpt)
        with open(stem + ".summary", "w") as out:
            out.write(summarize(raw))
        os.rename(stem + ".eml.tmp", stem + ".eml")
        return "250 Message accepted for delivery"


def main():
    # A handshake the client breaks off on purpose is no news.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    folder = sys.argv[1]
    args = sys.argv[2:]
    login = None
    tls = None
    discard = False
    while args:
        if args[0] == "--discard":
            discard = True
            args = args[1:]
        elif args[0] == "--login":
            login = (args[1].encode(), args[2].encode())
            args = args[3:]
        elif args[0] == "--tls":
            tls = (args[1], args[2])
            args = args[3:]
        else:
            sys.exit("unknown argument " + args[0])

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and login is not None and
              (auth_data.login, auth_data.password) == login)
        return AuthResult(success=ok, handled=False)

    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    kwargs = {}
    if tls is not None:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(tls[0], tls[1])
        kwargs["tls_context"] = context
    if login is not None:
        kwargs["authenticator"] = authenticator
        kwargs["auth_require_tls"] = tls is not None
    controller = Controller(Keeper(folder, discard), hostname="127.0.0.1", port=port,
                            server_hostname="sink.test", data_size_limit=64 * 1024 * 1024,
                            **kwargs)
    controller.start()
    print("READY %d" % port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
