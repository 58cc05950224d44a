#!/usr/bin/env python3
"""A radio terminal of an EADS network, as the gateway sees it over UDP.

It listens on its PING port and its message port at its own address,
answers a PING "Z" with 0x00 and its queued-message count, and answers a
message (0x00, text, "id=N") with a confirmation (0x00 "id=N") to the
gateway's confirm port and then one acknowledgement per kind given
(0x00, kind, " id=N") to the sign port. Every received datagram is written
to the log file as "PING <hex>" or "MSG <hex>". Prints "ready" once bound.
"""
import argparse
import re
import select
import socket
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("address")
    p.add_argument("ping_port", type=int)
    p.add_argument("message_port", type=int)
    p.add_argument("gateway")
    p.add_argument("confirm_port", type=int)
    p.add_argument("sign_port", type=int)
    p.add_argument("reply_port", type=int)
    p.add_argument("log")
    p.add_argument("--count", default="0", help="the PING reply's text")
    p.add_argument("--acks", default="", help="acknowledgement kinds, e.g. 1,3")
    p.add_argument("--ack-first", action="store_true", help="acknowledge before confirming")
    p.add_argument("--no-confirm", action="store_true")
    p.add_argument("--no-ping-reply", action="store_true")
    p.add_argument("--messages", type=int, default=1, help="messages before it ends")
    p.add_argument("--seconds", type=float, default=20.0)
    a = p.parse_args()

    ping = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ping.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ping.bind((a.address, a.ping_port))
    msg = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    msg.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    msg.bind((a.address, a.message_port))
    log = open(a.log, "w")
    print("ready", flush=True)

    end = time.monotonic() + a.seconds
    seen = 0
    while seen < a.messages and time.monotonic() < end:
        ready, _, _ = select.select([ping, msg], [], [], 0.1)
        for s in ready:
            data, _ = s.recvfrom(8192)
            if s is ping:
                log.write("PING " + data.hex() + "\n")
                log.flush()
                if not a.no_ping_reply:
                    ping.sendto(b"\x00" + a.count.encode(), (a.gateway, a.reply_port))
                continue
            log.write("MSG " + data.hex() + "\n")
            log.flush()
            seen += 1
            m = re.search(rb"id=(\d+)", data)
            ident = m.group(1) if m else b"0"
            confirm = b"\x00id=" + ident
            acks = [b"\x00" + k.encode() + b" id=" + ident for k in a.acks.split(",") if k]
            out = [] if a.no_confirm else [(confirm, a.confirm_port)]
            signs = [(ack, a.sign_port) for ack in acks]
            out = signs + out if a.ack_first else out + signs
            for payload, port in out:
                msg.sendto(payload, (a.gateway, port))
                time.sleep(0.02)
    log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
