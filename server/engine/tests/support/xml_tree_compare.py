#!/usr/bin/env python3
"""Compares XML replies with their expected trees, parsed by xml.etree.

Each line of the file is: label TAB reply TAB expected. A reply must be one
line; a text or attribute value "*" in the expected tree matches any value.
Prints one line per difference, nothing when all match.
"""
import sys
import xml.etree.ElementTree as ET


def same(got, want, path):
    if got.tag != want.tag:
        return f"{path}: element {got.tag!r}, expected {want.tag!r}"
    for key, value in want.attrib.items():
        if key not in got.attrib:
            return f"{path}/{got.tag}: attribute {key!r} missing"
        if value != "*" and got.attrib[key] != value:
            return f"{path}/{got.tag}@{key}: {got.attrib[key]!r}, expected {value!r}"
    extra = set(got.attrib) - set(want.attrib)
    if extra:
        return f"{path}/{got.tag}: unexpected attributes {sorted(extra)}"
    got_text = (got.text or "")
    want_text = (want.text or "")
    if want_text != "*" and got_text != want_text:
        return f"{path}/{got.tag}: text {got_text!r}, expected {want_text!r}"
    if len(got) != len(want):
        return (f"{path}/{got.tag}: children {[c.tag for c in got]}, "
                f"expected {[c.tag for c in want]}")
    for g, w in zip(got, want):
        difference = same(g, w, f"{path}/{got.tag}")
        if difference:
            return difference
    return None


def main():
    with open(sys.argv[1], encoding="us-ascii", newline="") as cases:
        for line in cases.read().split("\n"):
            if not line:
                continue
            label, reply, expected = line.split("\t")
            if "\r" in reply:
                print(f"{label}: reply holds a line break")
                continue
            try:
                got = ET.fromstring(reply)
            except ET.ParseError as error:
                print(f"{label}: reply does not parse: {error}: {reply!r}")
                continue
            difference = same(got, ET.fromstring(expected), "")
            if difference:
                print(f"{label}: {difference}; reply {reply}")


main()
