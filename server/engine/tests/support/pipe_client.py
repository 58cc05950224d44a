#!/usr/bin/python3
# A command-pipe client as a local program writes it: AF_UNIX, SOCK_SEQPACKET,
# one request message, one reply message. Prints the reply bytes in hex, or
# CLOSED when the server ended the connection without one.
#   pipe_client.py SOCKET text TEXT      the text and a zero byte
#   pipe_client.py SOCKET size N         N bytes "a", no zero byte
#   pipe_client.py SOCKET silent SECONDS connects and sends nothing
import socket
import sys
import time

path, kind, value = sys.argv[1], sys.argv[2], sys.argv[3]
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(15)
s.connect(path)
try:
    if kind == "text":
        s.send(value.encode("cp1252") + b"\0")
    elif kind == "size":
        s.send(b"a" * int(value))
    elif kind == "silent":
        time.sleep(float(value))
    reply = s.recv(1 << 20)
except (ConnectionResetError, BrokenPipeError):
    reply = b""
print(reply.hex() if reply else "CLOSED", flush=True)
