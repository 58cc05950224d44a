"""Writes the mails of the POP3 tests into a maildir with Python's email
package, and beside them what Python put in, for the test to compare:

    make_pop3_mails.py MAILDIR EXPECT UID GID

Each mail carries "X-Case: NAME"; EXPECT/NAME/ holds the files from,
subject, to and cc (one "name<TAB>address" line per recipient), body and
html. The maildir is given to UID and GID, the mail user of the server."""

import os
import sys
from email.message import EmailMessage
from email.headerregistry import Address


def plain_text(lines):
    return "".join(line + "\n" for line in lines)


def cases():
    plain = EmailMessage()
    plain["From"] = "Leitstand <leit@plant.test>"
    plain["To"] = [Address("Meier, Jo", addr_spec="jo@plant.test"), Address(addr_spec="bereit@plant.test")]
    plain["Cc"] = "schicht@plant.test"
    plain["Subject"] = "Pumpe 3 ausgefallen"
    plain["Date"] = "Thu, 17 Dec 2026 10:00:00 +0000"
    plain.set_content(plain_text(["Zeile 1", ".", "..", ".beginnt mit Punkt", "", "Ende"]))
    yield "plain", plain

    quoted = EmailMessage()
    quoted["From"] = Address("Leitstand S\u00fcd", addr_spec="sued@plant.test")
    quoted["To"] = "bereit@plant.test"
    quoted["Subject"] = "St\u00f6rung K\u00fchlung"
    quoted["Date"] = "Thu, 17 Dec 2026 10:01:00 +0000"
    quoted.set_content(plain_text(["Temperatur \u00fcber 40 \u00b0C", "Gr\u00fc\u00dfe"]),
                       cte="quoted-printable")
    yield "quoted", quoted

    encoded = EmailMessage()
    encoded["From"] = "a@plant.test"
    encoded["To"] = "b@plant.test"
    encoded["Subject"] = "base64 Text"
    encoded["Date"] = "Thu, 17 Dec 2026 10:02:00 +0000"
    encoded.set_content(plain_text(["\u00c4rger im Kessel " * 6, "zweite Zeile"]), cte="base64")
    yield "base64", encoded

    latin9 = EmailMessage()
    latin9["From"] = "a@plant.test"
    latin9["To"] = "b@plant.test"
    latin9["Subject"] = "Preis"
    latin9["Date"] = "Thu, 17 Dec 2026 10:03:00 +0000"
    latin9.set_content(plain_text(["Kosten: 5 \u20ac"]), charset="iso-8859-15",
                       cte="quoted-printable")
    yield "latin9", latin9

    alternative = EmailMessage()
    alternative["From"] = "a@plant.test"
    alternative["To"] = "b@plant.test"
    alternative["Subject"] = "Alternative"
    alternative["Date"] = "Thu, 17 Dec 2026 10:04:00 +0000"
    alternative.set_content(plain_text(["Alarm in Halle 2"]))
    alternative.add_alternative("<html><body><p>Alarm in <b>Halle 2</b> \u2013 "
                                "sofort</p></body></html>\n", subtype="html")
    yield "alternative", alternative

    attached = EmailMessage()
    attached["From"] = "a@plant.test"
    attached["To"] = "b@plant.test"
    attached["Subject"] = "Protokoll"
    attached["Date"] = "Thu, 17 Dec 2026 10:05:00 +0000"
    attached.set_content(plain_text(["Das Protokoll h\u00e4ngt an."]))
    attached.add_attachment(bytes(range(256)) * 4, maintype="application",
                            subtype="octet-stream", filename="log.bin")
    attached.add_attachment("nicht der Text\n", filename="notiz.txt")
    yield "attachment", attached

    folded = EmailMessage()
    folded["To"] = ", ".join("empfaenger%d@plant.test" % i for i in range(8))
    folded["From"] = "a@plant.test"
    folded["Subject"] = ("Eine sehr lange Betreffzeile, die Python auf mehrere Zeilen "
                         "faltet, weil sie weit mehr als achtundsiebzig Zeichen hat")
    folded["Date"] = "Thu, 17 Dec 2026 10:06:00 +0000"
    folded.set_content(plain_text(["gefaltet"]))
    yield "folded", folded

    big = EmailMessage()
    big["From"] = "a@plant.test"
    big["To"] = "b@plant.test"
    big["Subject"] = "2 MB"
    big["Date"] = "Thu, 17 Dec 2026 10:07:00 +0000"
    line = "0123456789" * 9
    big.set_content(plain_text(["%08d %s" % (i, line) for i in range(21000)]))
    yield "big", big


def recipients(header):
    if header is None:
        return ""
    return "".join("%s\t%s\n" % (a.display_name, a.addr_spec) for a in header.addresses)


def main():
    maildir, expect, uid, gid = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for number, (name, message) in enumerate(cases(), start=1):
        message["X-Case"] = name
        with open(os.path.join(maildir, "new", "%d.%s.test" % (number, name)), "wb") as out:
            out.write(message.as_bytes())
        folder = os.path.join(expect, name)
        os.makedirs(folder)
        if message.is_multipart():
            body = message.get_body(preferencelist=("plain",)).get_content()
            html_part = message.get_body(preferencelist=("html",))
            html = html_part.get_content() if html_part is not None else body
        else:
            body = message.get_content()
            html = ""
        files = {"from": str(message["From"]), "subject": str(message["Subject"]),
                 "to": recipients(message["To"]), "cc": recipients(message["Cc"]),
                 "body": body, "html": html}
        for key, text in files.items():
            with open(os.path.join(folder, key), "w", encoding="utf-8") as out:
                out.write(text)
    for root, folders, names in os.walk(os.path.dirname(maildir)):
        for entry in folders + names:
            os.chown(os.path.join(root, entry), uid, gid)
    os.chown(os.path.dirname(maildir), uid, gid)


if __name__ == "__main__":
    main()
