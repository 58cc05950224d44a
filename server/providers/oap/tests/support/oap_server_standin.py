#!/usr/bin/env python3
"""A scripted ascom OAP server on loopback for the provider's tests.

Listens on --host (127.0.0.1) and --port (an ephemeral one when 0, printed on the first line of
standard output), cuts every "OAP-request" document out of each connection's
stream, writes it to the record folder as request-<n>-c<connection>.xml
(n counts the requests from 0 across all connections) and answers it with
"OAP-response" documents:

  --statuses "1:200+3:200,-,3:405"  per request (the last entry repeats):
                                     Type:Code statuses joined by "+", "-" none
  --lower                            the response id in lower case
  --close-after-response             the connection is closed after answering
  --endless                          the first request is answered with an
                                     element that never ends (2 MB, then silence)
  --garbage                          the first request is answered with bytes
                                     that are no XML document
"""
import argparse
import os
import re
import socket
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--record", required=True)
parser.add_argument("--host", default="127.0.0.1")
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--statuses", default="")
parser.add_argument("--lower", action="store_true")
parser.add_argument("--close-after-response", action="store_true")
parser.add_argument("--endless", action="store_true")
parser.add_argument("--garbage", action="store_true")
args = parser.parse_args()

statuses = args.statuses.split(",") if args.statuses else []
lock = threading.Lock()
counters = {"requests": 0, "connections": 0}
END = b"</OAP-request>"


def response(request_id, type_, code):
    return (
        '<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
        '<OAP-response version="3.0" id="%s"><Header/><Body service="message">'
        "<Status><Type>%s</Type><Code>%s</Code><Text>status</Text></Status>"
        "</Body></OAP-response>" % (request_id, type_, code)
    ).encode("ascii")


def serve(conn, number):
    buffer = b""
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buffer += data
            while True:
                end = buffer.find(END)
                if end < 0:
                    break
                request = buffer[: end + len(END)]
                buffer = buffer[end + len(END):]
                with lock:
                    n = counters["requests"]
                    counters["requests"] += 1
                path = os.path.join(args.record, "request-%d-c%d.xml" % (n, number))
                with open(path + ".part", "wb") as out:
                    out.write(request)
                os.rename(path + ".part", path)
                found = re.search(rb'<OAP-request[^>]*\sid="([^"]*)"', request)
                request_id = found.group(1).decode("ascii") if found else ""
                if args.lower:
                    request_id = request_id.lower()
                if args.endless and n == 0:
                    conn.sendall(b'<OAP-response version="3.0" id="%s"><Body>'
                                 % request_id.encode("ascii"))
                    chunk = b"x" * 65536
                    for _ in range(32):
                        conn.sendall(chunk)
                    time.sleep(30)
                    return
                if args.garbage and n == 0:
                    conn.sendall(b"<OAP-response id=\"%s\"><Status><Type>3</Type>"
                                 b"<Code>200</Code></Code></Status></OAP-response>"
                                 % request_id.encode("ascii"))
                    continue
                spec = statuses[min(n, len(statuses) - 1)] if statuses else "-"
                for status in spec.split("+"):
                    if status == "-":
                        continue
                    type_, code = status.split(":")
                    conn.sendall(response(request_id, type_, code))
                if args.close_after_response:
                    return
    except OSError:
        return
    finally:
        conn.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((args.host, args.port))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        with lock:
            number = counters["connections"]
            counters["connections"] += 1
        threading.Thread(target=serve, args=(conn, number), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
