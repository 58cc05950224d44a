#!/usr/bin/python3
"""An ANSI terminal on loopback for the terminal display's tests.

Listens on 127.0.0.1, says "READY <port>", and feeds every byte it receives
(Windows-1252) into a pyte screen of 80 x 24. After each chunk it writes the
screen to the file given as the first argument (through a temporary file and
a rename): "N|<bytes received>", then per row "T<row>|<text>", "F<row>|"
with one letter per cell for the foreground (d default, r red, g green,
y yellow, b blue, x another), "B<row>|" and "K<row>|" with 1 for bold and
blink cells. pyte keeps no blink, so this screen follows SGR 5 itself.
It ends when its standard input closes.
"""
import os
import select
import socket
import sys

import pyte

COLOURS = {"default": "d", "red": "r", "green": "g", "brown": "y", "blue": "b"}


class BlinkScreen(pyte.Screen):
    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.blink = False
        self.blinking = set()

    def select_graphic_rendition(self, *attrs, private=False):
        for attr in attrs or (0,):
            if attr == 5:
                self.blink = True
            elif attr in (0, 25):
                self.blink = False
        super().select_graphic_rendition(*attrs)

    def draw(self, data):
        row, column = self.cursor.y, self.cursor.x
        super().draw(data)
        for x in range(column, column + len(data)):
            if self.blink:
                self.blinking.add((row, x))
            else:
                self.blinking.discard((row, x))

    def erase_in_line(self, how=0, private=False):
        row, column = self.cursor.y, self.cursor.x
        columns = range(column, self.columns) if how == 0 else range(0, self.columns)
        for x in columns:
            self.blinking.discard((row, x))
        super().erase_in_line(how)


def dump(screen, count, path):
    lines = ["N|%d" % count]
    for row in range(screen.lines):
        cells = [screen.buffer[row][x] for x in range(screen.columns)]
        lines.append("T%d|%s" % (row, "".join(c.data for c in cells).rstrip()))
        lines.append("F%d|%s" % (row, "".join(COLOURS.get(c.fg, "x") for c in cells)))
        lines.append("B%d|%s" % (row, "".join("1" if c.bold else "0" for c in cells)))
        lines.append("K%d|%s" % (row, "".join(
            "1" if (row, x) in screen.blinking else "0" for x in range(screen.columns))))
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    os.replace(path + ".tmp", path)


def main():
    path = sys.argv[1]
    screen = BlinkScreen(80, 24)
    stream = pyte.Stream(screen)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("READY %d" % listener.getsockname()[1], flush=True)
    connections = []
    count = 0
    dump(screen, count, path)
    while True:
        readable, _, _ = select.select([sys.stdin, listener] + connections, [], [], 1.0)
        for source in readable:
            if source is sys.stdin:
                if not sys.stdin.buffer.read1(4096):
                    return
            elif source is listener:
                connection, _ = listener.accept()
                connections.append(connection)
            else:
                data = source.recv(4096)
                if not data:
                    connections.remove(source)
                    source.close()
                    continue
                count += len(data)
                stream.feed(data.decode("cp1252", errors="replace"))
                dump(screen, count, path)


if __name__ == "__main__":
    main()
