#!/usr/bin/env python3
"""A stand-in for an app client of the network provider, on loopback.

    app_client.py take HOST PORT OUT [--accept-after SECONDS] [--count N]
        Listens on HOST:PORT, prints "ready" once it listens, and appends the
        text of each call connection, whole, as one line of OUT when the
        server closes it. With --accept-after the listening socket keeps a
        backlog of 0 filled by a connection of its own, so that the server's
        connect waits, and accepts only after that many seconds.
    app_client.py send HOST PORT SOURCE PIECE...
        Connects from the address SOURCE to the server's port and sends each
        piece (Python escapes allowed) in a send of its own, 50 ms apart,
        then waits for the server to close or 0.5 s, and prints what it read.
"""
import socket
import sys
import time


def take(host, port, out, accept_after, count):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    filler = None
    if accept_after > 0:
        server.listen(0)
        filler = socket.create_connection((host, port))
    else:
        server.listen(16)
    print("ready", flush=True)
    if accept_after > 0:
        time.sleep(accept_after)
        first, _ = server.accept()
        first.close()
        filler.close()
    taken = 0
    while count == 0 or taken < count:
        connection, _ = server.accept()
        data = b""
        connection.settimeout(10)
        try:
            while True:
                piece = connection.recv(65536)
                if not piece:
                    break
                data += piece
        except OSError:
            pass
        connection.close()
        with open(out, "ab") as f:
            f.write(data.replace(b"\n", b"\\n") + b"\n")
        taken += 1


def send(host, port, source, pieces):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    connection.bind((source, 0))
    connection.connect((host, port))
    for piece in pieces:
        connection.sendall(piece.encode("utf-8").decode("unicode_escape").encode("latin-1"))
        time.sleep(0.05)
    connection.settimeout(0.5)
    got = b""
    try:
        while True:
            piece = connection.recv(4096)
            if not piece:
                break
            got += piece
    except OSError:
        pass
    connection.close()
    print(got.decode("latin-1"), flush=True)


def main():
    if sys.argv[1] == "take":
        accept_after = 0.0
        count = 0
        args = sys.argv[5:]
        while args:
            if args[0] == "--accept-after":
                accept_after = float(args[1])
            elif args[0] == "--count":
                count = int(args[1])
            args = args[2:]
        take(sys.argv[2], int(sys.argv[3]), sys.argv[4], accept_after, count)
    else:
        send(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:])


if __name__ == "__main__":
    main()
