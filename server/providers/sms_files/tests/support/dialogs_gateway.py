#!/usr/bin/env python3
"""A stand-in for the file-exchange SMS gateway, for the provider's tests.

It watches the TO folders of its path sets for command pairs (the semaphore
file says the data file is complete), takes each command (a copy goes to
CONTROL/taken/<data file name>), and after a delay answers with a status
pair of the same number in the STATE folder of that set: the status data
file first, then the status semaphore file.

What it answers is chosen by a marker in the command's message text:
  #silent     the command stays in TO, never answered
  #take       the command is taken, never answered
  #empty      an empty status data file
  #dst=N      protocol 3 status "Dst=N"
  #status=T   protocol 2 status text T (to the end of the message)
otherwise "Dst=2" (protocol 3) or "OK" (protocol 2).

A file CONTROL/inbox/<i>-<name> is dropped into FROM folder i as a received
pair with its bytes as the data file. CONTROL/ready appears once it runs.
It ends on SIGTERM or when CONTROL/stop appears.
"""
import argparse
import os
import re
import signal
import sys
import time


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--pair", nargs=2, action="append", metavar=("TO", "STATE"), default=[])
    p.add_argument("--from", dest="from_", action="append", default=[])
    p.add_argument("--protocol", type=int, default=3)
    p.add_argument("--delay-ms", type=int, default=50)
    p.add_argument("--app", default="SD")
    p.add_argument("--control", required=True)
    return p.parse_args()


def message_of(data, protocol):
    text = data.decode("cp1252", errors="replace")
    if protocol == 2:
        lines = text.split("\r\n")
        return lines[1] if len(lines) > 1 else ""
    m = re.search(r"AMsg=([^\r\n]*)", text)
    return m.group(1) if m else ""


def answer_for(message, protocol):
    if "#silent" in message:
        return None, False
    if "#take" in message:
        return None, True
    if "#empty" in message:
        return b"", True
    m = re.search(r"#dst=(\S+)", message)
    if m:
        return ("Dst=%s\r\n" % m.group(1)).encode("cp1252"), True
    m = re.search(r"#status=(.*)$", message)
    if m:
        return (m.group(1) + "\r\n").encode("cp1252"), True
    return (b"Dst=2\r\n" if protocol == 3 else b"OK\r\n"), True


def write_file(path, data):
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)


def main():
    args = parse()
    sem = args.app[0] + "_"
    dat = (args.app[1] if len(args.app) > 1 else args.app[0]) + "_"
    taken_dir = os.path.join(args.control, "taken")
    inbox = os.path.join(args.control, "inbox")
    os.makedirs(taken_dir, exist_ok=True)
    os.makedirs(inbox, exist_ok=True)
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    seen = set()
    due = []  # (time, state folder, number text, bytes)
    received = 0
    open(os.path.join(args.control, "ready"), "w").close()
    while running[0] and not os.path.exists(os.path.join(args.control, "stop")):
        now = time.monotonic()
        for to, state in args.pair:
            try:
                names = sorted(os.listdir(to))
            except OSError:
                continue
            for name in names:
                if not (name.startswith(sem) and name.endswith(".sem")):
                    continue
                path = os.path.join(to, name)
                if path in seen:
                    continue
                number = name[len(sem):-4]
                data_path = os.path.join(to, dat + number + ".dat")
                try:
                    with open(data_path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                answer, take = answer_for(message_of(data, args.protocol), args.protocol)
                seen.add(path)
                if not take:
                    continue
                write_file(os.path.join(taken_dir, dat + number + ".dat"), data)
                os.unlink(data_path)
                os.unlink(path)
                seen.discard(path)
                if answer is not None:
                    due.append((now + args.delay_ms / 1000.0, state, number, answer))
        for item in [d for d in due if d[0] <= now]:
            due.remove(item)
            _, state, number, answer = item
            write_file(os.path.join(state, dat + number + ".dat"), answer)
            open(os.path.join(state, sem + number + ".sem"), "w").close()
        for name in sorted(os.listdir(inbox)):
            if name.endswith(".part"):
                continue
            index = int(name.split("-", 1)[0])
            src = os.path.join(inbox, name)
            with open(src, "rb") as f:
                data = f.read()
            received += 1
            number = "R%04d" % received
            folder = args.from_[index]
            write_file(os.path.join(folder, dat + number + ".dat"), data)
            open(os.path.join(folder, sem + number + ".sem"), "w").close()
            os.unlink(src)
        time.sleep(0.005)
    return 0


if __name__ == "__main__":
    sys.exit(main())
