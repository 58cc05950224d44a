#!/usr/bin/python3
"""Reads every message waiting in a POSIX message queue through the C
library's mq_receive, as a reader program of the queue would:

    queue_reader.py /name CODEC

prints one line per message: its kind byte, the body after it in hex, and
the body decoded with Python's codec CODEC, as UTF-8 in hex."""

import ctypes
import ctypes.util
import os
import sys

O_RDONLY = 0
O_NONBLOCK = 0o4000


class MqAttr(ctypes.Structure):
    _fields_ = [("mq_flags", ctypes.c_long), ("mq_maxmsg", ctypes.c_long),
                ("mq_msgsize", ctypes.c_long), ("mq_curmsgs", ctypes.c_long),
                ("reserved", ctypes.c_long * 4)]


libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.mq_open.restype = ctypes.c_int
libc.mq_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
libc.mq_receive.restype = ctypes.c_ssize_t
libc.mq_receive.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                            ctypes.POINTER(ctypes.c_uint)]
queue = libc.mq_open(sys.argv[1].encode(), O_RDONLY | O_NONBLOCK)
if queue < 0:
    sys.exit("mq_open: " + os.strerror(ctypes.get_errno()))
attributes = MqAttr()
libc.mq_getattr(queue, ctypes.byref(attributes))
buffer = ctypes.create_string_buffer(attributes.mq_msgsize)
priority = ctypes.c_uint()
while True:
    n = libc.mq_receive(queue, buffer, attributes.mq_msgsize, ctypes.byref(priority))
    if n < 0:
        break
    data = buffer.raw[:n]
    print(data[0] if data else -1, data[1:].hex() or "-",
          data[1:].decode(sys.argv[2]).encode("utf-8").hex() or "-")
