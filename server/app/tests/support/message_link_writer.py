#!/usr/bin/python3
"""A program that hands the server one message-link document, as the
plant programs do: it connects to the message link's socket (one send is
one pipe message) and writes the document in Windows-1252.

    message_link_writer.py SOCKET SOURCE TARGET TEXT

The document is a "Coming" from SOURCE to the target TEXT names."""

import socket
import sys
from xml.sax.saxutils import escape


def main():
    path, source, target, text = sys.argv[1:5]
    document = ("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>"
                "<MessageLink><Source><Name>%s</Name><State>Coming</State>"
                "<Cookie>c-1</Cookie></Source><Target><Name>%s</Name></Target>"
                "<Message><Text>%s</Text></Message></MessageLink>"
                % (escape(source), escape(target), escape(text)))
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as link:
        link.connect(path)
        link.send(document.encode("cp1252"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
