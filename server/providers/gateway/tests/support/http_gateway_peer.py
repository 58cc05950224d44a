#!/usr/bin/python3
"""An HTTP server for the gateway tests: Python's http.server on a free
loopback port that keeps every request in a folder (N.request: the request
line, the headers, an empty line, the body; N.head: the request line and
header lines as they came, byte for byte) and answers it with 200 "OK", or
with the folder's "reply" file (read again for every request) and the
status in its "status" file.

    http_gateway_peer.py FOLDER [--tls CERT KEY] [--silent] [--endless]
                                [--delay SECONDS] [--bind ADDRESS]

--tls serves HTTPS; --silent takes connections and never answers;
--endless answers with a body that never ends, a byte every 20 ms;
--delay waits before every answer; --bind listens on another loopback
address than 127.0.0.1.

Prints "READY <port>" once it serves; ends when its standard input closes."""

import http.server
import os
import ssl
import sys
import threading
import time


class RecordingReader:
    """The connection's reader, keeping the lines read (the request head)."""

    def __init__(self, reader):
        self.reader = reader
        self.lines = []

    def readline(self, *arguments):
        line = self.reader.readline(*arguments)
        self.lines.append(line)
        return line

    def read(self, *arguments):
        return self.reader.read(*arguments)

    def take(self):
        head = b"".join(self.lines)
        self.lines = []
        return head

    def __getattr__(self, name):
        return getattr(self.reader, name)


def main():
    folder = sys.argv[1]
    args = sys.argv[2:]
    tls = None
    silent = False
    endless = False
    delay = 0.0
    address = "127.0.0.1"
    while args:
        if args[0] == "--tls":
            tls = (args[1], args[2])
            args = args[3:]
        elif args[0] == "--silent":
            silent = True
            args = args[1:]
        elif args[0] == "--endless":
            endless = True
            args = args[1:]
        elif args[0] == "--delay":
            delay = float(args[1])
            args = args[2:]
        elif args[0] == "--bind":
            address = args[1]
            args = args[2:]
        else:
            sys.exit("unknown option " + args[0])
    count = [0]
    lock = threading.Lock()

    def reply():
        try:
            with open(os.path.join(folder, "reply"), "rb") as source:
                body = source.read()
        except OSError:
            body = b"OK"
        try:
            with open(os.path.join(folder, "status"), "rb") as source:
                status = int(source.read().strip() or b"200")
        except OSError:
            status = 200
        return status, body

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            self.rfile = RecordingReader(self.rfile)

        def handle(self):
            if silent:
                time.sleep(120)
                return
            super().handle()

        def answer(self):
            head = self.rfile.take()
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length else b""
            with lock:
                count[0] += 1
                number = count[0]
            with open(os.path.join(folder, "%d.request" % number), "wb") as out:
                out.write(self.requestline.encode("latin-1") + b"\n")
                out.write(bytes(self.headers))
                out.write(body)
            with open(os.path.join(folder, "%d.head" % number), "wb") as out:
                out.write(head)
            if delay:
                time.sleep(delay)
            if endless:
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(0.02)
                except OSError:
                    return
            status, text = reply()
            self.send_response(status)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)

        do_GET = answer
        do_POST = answer

        def log_message(self, *arguments):
            pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        # Room for a benchmark's hundred calls at once.
        request_queue_size = 256

        def handle_error(self, request, client_address):
            # A client that cuts the answer short is no error here.
            pass

    server = Server((address, 0), Handler)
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
