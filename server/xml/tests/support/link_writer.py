#!/usr/bin/python3
# A message-link writer as an outside program writes it: AF_UNIX,
# SOCK_SEQPACKET, one document per message (or pieces of one). Each step is
# written to OUTPUT as it is done ("SENT k", "BLOCKED k", "DONE").
#   link_writer.py SOCKET OUTPUT STEP...
#   doc:N            one whole document of N bytes
#   raw:N            N bytes "a" (a piece without markup)
#   open:N           the first N bytes of a document that goes on
#   hold:S           S seconds doing nothing, the connection open
#   file:PATH        the bytes of the file as one message
#   docs:C:N:T:TAG   C documents of N bytes, <TAG n='k'>; a send that takes
#                    longer than T seconds is noted BLOCKED and waited for
import socket
import sys
import time


def document(size, tag="Doc", n=0):
    head = "<%s n='%d'>" % (tag, n)
    tail = "</%s>" % tag
    return (head + "a" * (size - len(head) - len(tail)) + tail).encode("ascii")


path, output = sys.argv[1], sys.argv[2]
log = open(output, "a", buffering=1)
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(30)
s.connect(path)
for step in sys.argv[3:]:
    kind, _, rest = step.partition(":")
    if kind == "doc":
        s.send(document(int(rest)))
    elif kind == "raw":
        s.send(b"a" * int(rest))
    elif kind == "open":
        s.send(b"<Doc>" + b"a" * (int(rest) - 5))
    elif kind == "file":
        with open(rest, "rb") as f:
            s.send(f.read())
    elif kind == "hold":
        time.sleep(float(rest))
    elif kind == "docs":
        count, size, patience, tag = rest.split(":")
        for k in range(int(count)):
            message = document(int(size), tag, k)
            s.settimeout(float(patience))
            try:
                s.send(message)
            except socket.timeout:
                log.write("BLOCKED %d\n" % k)
                s.settimeout(120)
                s.send(message)
            log.write("SENT %d\n" % k)
    log.write("STEP %s\n" % step)
log.write("DONE\n")
s.close()
