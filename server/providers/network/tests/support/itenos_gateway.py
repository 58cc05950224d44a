#!/usr/bin/env python3
"""A stand-in for the ITENOS XML SMS gateway, on loopback.

    itenos_gateway.py serve HOST PORT OUT MODE [STATUS [STATUS_TEXT]]
        Listens on HOST:PORT (0: any free port), prints "READY <port>" and
        appends every document it receives, one a line (CR and LF as \\r and
        \\n), to OUT. MODE "answer" acknowledges each submit with STATUS
        (default 0), STATUS_TEXT, its host name and an element id, and answers
        an alive check with an empty sms_message; "silent" reads and answers
        nothing. Ends when its standard input closes.
    itenos_gateway.py send HOST PORT SOURCE DOCUMENT
        Connects from the address SOURCE, sends DOCUMENT (Python escapes
        allowed), and prints what it read until the peer closed or 1 s passed.
"""
import re
import select
import socket
import sys
import threading

HEADER = '<?xml version="1.0"?><!DOCTYPE smsgate SYSTEM "smsgate.dtd">\r\n'
ROOT = re.compile(rb"<sms_message>.*?</sms_message>|<sms_message/>", re.S)


def serve_connection(connection, out, mode, status, status_text, counter):
    data = b""
    with connection:
        while True:
            try:
                piece = connection.recv(65536)
            except OSError:
                return
            if not piece:
                return
            data += piece
            while True:
                found = ROOT.search(data)
                if not found:
                    break
                document = data[: found.end()]
                data = data[found.end():]
                with open(out, "ab") as f:
                    f.write(document.replace(b"\r", b"\\r").replace(b"\n", b"\\n") + b"\n")
                if mode != "answer":
                    continue
                if b"<submit>" in document:
                    counter[0] += 1
                    reply = (HEADER + "<sms_message><ack><status>%d</status>"
                             "<status_text>%s</status_text><hostname>gateway1</hostname>"
                             "<elementid>E%d</elementid></ack></sms_message>"
                             % (status, status_text, counter[0]))
                else:
                    reply = HEADER + "<sms_message></sms_message>"
                connection.sendall(reply.encode("latin-1"))


def serve(host, port, out, mode, status, status_text):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(16)
    print("READY %d" % server.getsockname()[1], flush=True)
    counter = [0]
    while True:
        readable, _, _ = select.select([server, sys.stdin], [], [])
        if sys.stdin in readable and not sys.stdin.buffer.read1(1):
            return
        if server in readable:
            connection, _ = server.accept()
            threading.Thread(target=serve_connection, daemon=True,
                             args=(connection, out, mode, status, status_text, counter)).start()


def send(host, port, source, document):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    connection.bind((source, 0))
    connection.connect((host, port))
    connection.sendall(document.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    connection.settimeout(1)
    data = b""
    try:
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            data += piece
    except OSError:
        pass
    connection.close()
    sys.stdout.write(data.decode("latin-1"))


def main():
    if sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5],
              int(sys.argv[6]) if len(sys.argv) > 6 else 0,
              sys.argv[7] if len(sys.argv) > 7 else "OK")
    else:
        send(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])


if __name__ == "__main__":
    main()
