#!/usr/bin/python3
"""An HTTP server for the gateway tests: Python's http.server on a free
loopback port that answers every request with 200 "OK" and keeps it in a
folder (N.request: the request line, the headers, an empty line, the
body); with --tls it serves HTTPS, with --silent it takes connections and
never answers.

    http_gateway_peer.py FOLDER [--tls CERT KEY] [--silent]

Prints "READY <port>" once it serves; ends when its standard input closes."""

import http.server
import os
import ssl
import sys
import threading
import time


def main():
    folder = sys.argv[1]
    args = sys.argv[2:]
    tls = None
    silent = False
    while args:
        if args[0] == "--tls":
            tls = (args[1], args[2])
            args = args[3:]
        elif args[0] == "--silent":
            silent = True
            args = args[1:]
        else:
            sys.exit("unknown option " + args[0])
    count = [0]
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def handle(self):
            if silent:
                time.sleep(120)
                return
            super().handle()

        def answer(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length else b""
            with lock:
                count[0] += 1
                number = count[0]
            with open(os.path.join(folder, "%d.request" % number), "wb") as out:
                out.write(self.requestline.encode("latin-1") + b"\n")
                out.write(bytes(self.headers))
                out.write(body)
            reply = b"OK"
            self.send_response(200)
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = answer
        do_POST = answer

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if tls is not None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
