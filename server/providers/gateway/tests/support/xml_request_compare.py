#!/usr/bin/python3
"""Compares an XML request with its expected tree, both parsed by xml.etree
from their bytes (UTF-8 unless declared otherwise): element names, the
attributes with their values in their order, texts and children.

    xml_request_compare.py GOT EXPECTED

Prints the first difference; nothing when the trees match."""

import sys
import xml.etree.ElementTree as ET


def same(got, want, path):
    here = path + "/" + want.tag
    if got.tag != want.tag:
        return "%s: element %r, expected %r" % (path, got.tag, want.tag)
    if list(got.attrib.items()) != list(want.attrib.items()):
        return "%s: attributes %r, expected %r" % (here, list(got.attrib.items()),
                                                   list(want.attrib.items()))
    if (got.text or "") != (want.text or ""):
        return "%s: text %r, expected %r" % (here, got.text, want.text)
    if len(got) != len(want):
        return "%s: children %r, expected %r" % (here, [c.tag for c in got],
                                                 [c.tag for c in want])
    for g, w in zip(got, want):
        difference = same(g, w, here)
        if difference:
            return difference
    return None


def main():
    trees = []
    for name in sys.argv[1:3]:
        with open(name, "rb") as source:
            try:
                trees.append(ET.fromstring(source.read()))
            except ET.ParseError as error:
                print("%s does not parse: %s" % (name, error))
                return 1
    difference = same(trees[0], trees[1], "")
    if difference:
        print(difference)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
