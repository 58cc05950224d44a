#!/usr/bin/python3
"""A small DDE service on D-Bus for the client's tests, written from the
interface alone: the service NAME is org.moltrane.dde.NAME, the topic Data
the object /topic/Data with org.moltrane.DDE1. Items: Level (text), Count
(poked by clients), Fixed (read-only). Execute takes "[Run]" and refuses any
other command. Usage: dde_test_service.py BUS_ADDRESS NAME"""

import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

INTERFACE = "org.moltrane.DDE1"


class DdeError(dbus.DBusException):
    def __init__(self, name, text):
        super().__init__(text, name=INTERFACE + ".Error." + name)


class DataTopic(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/topic/Data")
        self.items = {"Level": "py 17", "Count": "0", "Fixed": "fixed"}
        self.commands = []

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="s")
    def Request(self, item):
        if item not in self.items:
            raise DdeError("NoItem", "no item " + item)
        return self.items[item]

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="")
    def Poke(self, item, value):
        if item not in self.items:
            raise DdeError("NoItem", "no item " + item)
        if item == "Fixed":
            raise DdeError("ReadOnly", "read-only")
        self.items[item] = value
        # What was poked, readable back as an item.
        self.items["LastPoke"] = item + "=" + value

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="")
    def Execute(self, command):
        if command != "[Run]":
            raise DdeError("NotProcessed", "not processed")
        self.items["LastCommand"] = command

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def ListItems(self):
        return list(self.items)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    topic = DataTopic(bus)
    name = dbus.service.BusName("org.moltrane.dde." + sys.argv[2], bus)
    GLib.MainLoop().run()
    del topic, name


if __name__ == "__main__":
    main()
