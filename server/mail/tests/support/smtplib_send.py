#!/usr/bin/python3
"""The peer of the SMTP benchmark: Python's smtplib sends one mail file.

    smtplib_send.py PORT MAILFILE FROM TO...

Prints the seconds from the connect to the end of QUIT."""

import smtplib
import sys
import time


def main():
    port = int(sys.argv[1])
    with open(sys.argv[2], "rb") as mail:
        data = mail.read()
    start = time.perf_counter()
    with smtplib.SMTP("127.0.0.1", port) as client:
        client.ehlo()
        client.sendmail(sys.argv[3], sys.argv[4:], data)
    print("%.9f" % (time.perf_counter() - start), flush=True)


if __name__ == "__main__":
    main()
