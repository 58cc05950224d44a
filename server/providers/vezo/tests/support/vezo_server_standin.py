#!/usr/bin/env python3
"""A VEZO server stand-in for the client's tests, on loopback.

It speaks VEZO-API-12 with the wire reader and writer of the message library's
tests (vezo_api_wire.py): big-endian, framed by the header's total length. One
client at a time. It prints "PORT n" once it listens, then reads commands on
stdin, one a line, and answers each with one line ("ok", or what a query
asks for):

  login CAUSE          cause of the next login responses (0)
  cgroup answer|none   answer C-Group activations or stay silent
  call CAUSE           cause of the outgoing call responses (0)
  events TOKENS        after an accepted call: connection states, or dC for a
                       disconnect with detailed cause C ("1 4 10")
  notify ACTION        queued per notification: "input KEYS", "hangup C", "none"
  delay MS / cgroupdelay MS   answer later (every answer / C-Group answers)
  split on|off         send each message one byte at a time
  batch on|off         hold answers and send them in one write at "flush"
  flush                send what batch held
  raw HEX              these bytes to the client now
  event SLOT STATE / disc SLOT RELEASED CAUSE DETAILED / input SLOT KEYS /
  deleted SLOT         an indication for the slot's connection now
  silent on|off        read, but answer nothing
  deaf on|off          stop reading the client's bytes, or read them again
  refuse on|off        accept and close new connections at once
  close                close the client's connection
  down / up            stop listening (and close) / listen again, same port
  stats                "rx tx connected connections pending keepalives"
  received             the names of the messages received, "|" between
  logins|calls|notifications   the count, then the last one's fields, tabs
                       between, each "name=value"
  quit
"""
import os
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "vezo_api", "tests", "support"))
import vezo_api_wire as wire  # noqa: E402

NAMES = {code: name for code, (name, _) in wire.MESSAGES.items()}
ORDER = ">"


def build(code, reference, values=None):
    """A message of `code` with every value 0 or empty, `values` by index."""
    fmt, _ = wire.layout(code)
    body = []
    for token in wire.MESSAGES[code][1].split():
        count, kind = (int(token[:-1]), token[-1]) if len(token) > 1 else (1, token)
        if kind in "stz":
            body.append(b"")
        else:
            body.extend([0] * count)
    for index, value in (values or {}).items():
        body[index] = value
    return wire.encode(ORDER, code, reference, 0, body)


def text(value):
    return value.split(b"\0", 1)[0].decode("latin-1")


class StandIn:
    def __init__(self):
        self.selector = selectors.DefaultSelector()
        self.listener = None
        self.port = 0
        self.client = None
        self.inbuf = b""
        self.out = []          # (due time, bytes)
        self.held = b""
        self.held_count = 0
        self.login_cause = 0
        self.cgroup_answer = True
        self.call_cause = 0
        self.events = ["1", "4", "10"]
        self.notify = []
        self.delay = 0.0
        self.cgroup_delay = 0.0
        self.split = False
        self.batch = False
        self.silent = False
        self.refuse = False
        self.rx = 0
        self.tx = 0
        self.connections = 0
        self.received = []
        self.keepalives = 0
        self.logins = []
        self.calls = []
        self.notifications = []
        self.slots = {}        # slot: {"cgroup", "connection"}
        self.next_connection = 0x200
        self.listen()

    # --- sockets -------------------------------------------------------------
    def listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.selector.register(self.listener, selectors.EVENT_READ, "listen")

    def close_client(self):
        if self.client is not None:
            try:
                self.selector.unregister(self.client)
            except KeyError:
                pass
            self.client.close()
            self.client = None
        self.inbuf = b""
        self.out = []
        self.held = b""
        self.held_count = 0
        self.slots = {}

    def accept(self):
        connection, _ = self.listener.accept()
        if self.refuse:
            connection.close()
            return
        # A new connection replaces one whose end we have not read yet.
        self.close_client()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client = connection
        self.connections += 1
        self.rx = 0
        self.tx = 0
        self.selector.register(connection, selectors.EVENT_READ, "client")

    def write(self, data):
        if self.client is None:
            return
        try:
            if self.split:
                for i in range(len(data)):
                    self.client.sendall(data[i:i + 1])
                    self.tx += 1
                    time.sleep(0.0005)
            else:
                self.client.sendall(data)
                self.tx += len(data)
        except OSError:
            self.close_client()

    def answer(self, data, delay=None):
        if self.silent:
            return
        self.out.append((time.monotonic() + (self.delay if delay is None else delay), data))

    def flush_due(self):
        now = time.monotonic()
        due = [item for item in self.out if item[0] <= now]
        self.out = [item for item in self.out if item[0] > now]
        for _, data in sorted(due, key=lambda item: item[0]):
            if self.batch:
                self.held += data
                self.held_count += 1
            else:
                self.write(data)

    # --- the protocol --------------------------------------------------------
    def receive(self):
        try:
            data = self.client.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.close_client()
            return
        self.rx += len(data)
        self.inbuf += data
        while len(self.inbuf) >= 24:
            length = int.from_bytes(self.inbuf[20:24], "big")
            if length < 24 or len(self.inbuf) < length:
                break
            message, self.inbuf = self.inbuf[:length], self.inbuf[length:]
            self.handle(message)

    def slot(self, reference):
        return self.slots.setdefault(reference, {"cgroup": 0xFFFF, "connection": 0xFFFF})

    def handle(self, message):
        (code, reference, _, _), body, _, _, _ = wire.decode(message, ORDER)
        self.received.append(NAMES.get(code, "%08X" % code))
        slot = reference & 0xFFFFFFFF
        if code == 0x00000100:
            self.answer(build(0x81000100, reference,
                              {0: b"VEZO-API-12", 2: 30, 8: 10, 9: 20}))
        elif code == 0x00000200:
            self.logins.append({"version": text(body[0]), "serial": body[1].hex(),
                                "host": text(body[2]), "number": body[3],
                                "session": text(body[4])})
            self.answer(build(0x81000200, reference, {0: self.login_cause}))
        elif code == 0x00000201:
            self.answer(build(0x81000201, reference))
        elif code == 0x03000103:
            self.keepalives += 1
        elif code == 0x00000400:
            if self.cgroup_answer:
                cgroup = 0x100 + slot % 0x100
                self.slot(slot)["cgroup"] = cgroup
                self.answer(build(0x81000400, reference, {0: 0, 1: cgroup}),
                            max(self.delay, self.cgroup_delay))
        elif code == 0x00000500:
            self.calls.append({"slot": slot, "cgroup": body[0], "b26": body[1], "b27": body[2],
                               "called": text(body[4]), "b54": body[6],
                               "callingNumber": text(body[9]), "callingName": text(body[10]),
                               "b176": body[16], "b252": body[-4]})
            record = self.slot(slot)
            if self.call_cause != 0:
                self.answer(build(0x81000500, reference, {0: body[0], 4: self.call_cause}))
                return
            record["connection"] = self.next_connection
            self.next_connection += 1
            self.answer(build(0x81000500, reference, {0: body[0], 1: record["connection"]}))
            for token in self.events:
                if token.startswith("d"):
                    self.answer(self.disconnected(slot, 1, 16, int(token[1:])))
                else:
                    self.answer(self.event(slot, int(token)))
        elif code == 0x02000509:
            self.notifications.append({"slot": slot, "cgroup": body[0], "connection": body[1],
                                       "list0": body[4], "b64": body[20], "b65": body[21],
                                       "b69": body[24], "w70": body[25], "b72": body[26],
                                       "b78": body[30], "b79": body[31], "b80": body[32],
                                       "b81": body[33], "b82": body[34], "b83": body[35],
                                       "b84": body[36], "text": text(body[37])})
            action = self.notify.pop(0) if self.notify else "none"
            words = action.split()
            if words[0] == "input":
                self.answer(self.input(slot, words[1]))
            elif words[0] == "hangup":
                self.answer(self.disconnected(slot, 1, 16, int(words[1])))
        elif code == 0x02000504:
            self.answer(self.disconnected(slot, 1, 16, 16))
        elif code == 0x02000402:
            self.answer(build(0x83000402, reference, {0: body[0]}))
            self.slots.pop(slot, None)

    def event(self, slot, state):
        record = self.slot(slot)
        message = build(0x83000502, slot, {0: record["cgroup"], 1: record["connection"], 3: state})
        if state == 0:
            record["connection"] = 0xFFFF
        return message

    def disconnected(self, slot, released, cause, detailed):
        record = self.slot(slot)
        message = build(0x83000505, slot, {0: record["cgroup"], 1: record["connection"],
                                           2: released, 3: cause, 4: detailed})
        if released:
            record["connection"] = 0xFFFF
        return message

    def input(self, slot, keys):
        record = self.slot(slot)
        pairs = b"".join(b"K" + key.encode() for key in keys[:16])
        return build(0x8300050A, slot, {0: record["cgroup"], 1: record["connection"], 3: pairs})

    # --- commands ------------------------------------------------------------
    def command(self, line):
        words = line.split()
        if not words:
            return "ok"
        name, args = words[0], words[1:]
        if name == "login":
            self.login_cause = int(args[0])
        elif name == "cgroup":
            self.cgroup_answer = args[0] == "answer"
        elif name == "call":
            self.call_cause = int(args[0])
        elif name == "events":
            self.events = args
        elif name == "notify":
            self.notify.append(" ".join(args))
        elif name == "delay":
            self.delay = int(args[0]) / 1000.0
        elif name == "cgroupdelay":
            self.cgroup_delay = int(args[0]) / 1000.0
        elif name == "split":
            self.split = args[0] == "on"
        elif name == "batch":
            self.batch = args[0] == "on"
        elif name == "flush":
            self.flush_due()
            self.write(self.held)
            self.held = b""
            self.held_count = 0
        elif name == "raw":
            self.write(bytes.fromhex("".join(args)))
        elif name == "event":
            self.write(self.event(int(args[0]), int(args[1])))
        elif name == "disc":
            self.write(self.disconnected(int(args[0]), *map(int, args[1:4])))
        elif name == "input":
            self.write(self.input(int(args[0]), args[1]))
        elif name == "deleted":
            record = self.slot(int(args[0]))
            self.write(build(0x83000402, int(args[0]), {0: record["cgroup"]}))
            self.slots.pop(int(args[0]), None)
        elif name == "silent":
            self.silent = args[0] == "on"
        elif name == "deaf":
            # Stop reading (so the client's sends back up) or read again.
            if self.client is not None:
                if args[0] == "on":
                    self.selector.unregister(self.client)
                else:
                    self.selector.register(self.client, selectors.EVENT_READ, "client")
        elif name == "refuse":
            self.refuse = args[0] == "on"
        elif name == "close":
            self.close_client()
        elif name == "down":
            self.close_client()
            self.selector.unregister(self.listener)
            self.listener.close()
        elif name == "up":
            self.listen()
        elif name == "stats":
            return "%d %d %d %d %d %d" % (self.rx, self.tx, self.client is not None,
                                          self.connections, len(self.out) + self.held_count,
                                          self.keepalives)
        elif name == "received":
            return "|".join(self.received)
        elif name in ("logins", "calls", "notifications"):
            seen = getattr(self, name)
            last = seen[-1] if seen else {}
            return "\t".join([str(len(seen))] + ["%s=%s" % item for item in last.items()])
        elif name == "quit":
            raise SystemExit(0)
        else:
            return "unknown " + name
        return "ok"

    def run(self):
        print("PORT %d" % self.port, flush=True)
        stdin = sys.stdin.fileno()
        os.set_blocking(stdin, False)
        self.selector.register(stdin, selectors.EVENT_READ, "stdin")
        pending = b""
        while True:
            timeout = 0.05
            if self.out:
                timeout = max(0.0, min(timeout, min(t for t, _ in self.out) - time.monotonic()))
            for key, _ in self.selector.select(timeout):
                if key.data == "listen":
                    self.accept()
                elif key.data == "client" and self.client is not None:
                    self.receive()
                elif key.data == "stdin":
                    try:
                        chunk = os.read(stdin, 65536)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        return
                    pending += chunk
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        # Answers due now go before the command's reply.
                        self.flush_due()
                        print(self.command(line.decode()), flush=True)
            self.flush_due()


if __name__ == "__main__":
    StandIn().run()
