#!/usr/bin/python3
"""Prints the mails of a maildir folder as Python's email package reads
them, one block each: "header NAME VALUE" lines (encoded words decoded),
then "body TEXT" with the decoded body (line breaks as "\\n")."""

import email
import email.header
import email.policy
import os
import sys

folder = os.path.join(sys.argv[1], "new")
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as mail_file:
        mail = email.message_from_binary_file(mail_file, policy=email.policy.default)
    for key in ("From", "To", "Cc", "Subject"):
        if mail[key] is not None:
            print("header %s %s" % (key, str(mail[key])))
    body = mail.get_content() if not mail.is_multipart() else ""
    print("body " + body.rstrip("\n").replace("\n", "\\n"))
    print("end")
