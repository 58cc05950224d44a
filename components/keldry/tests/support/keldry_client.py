#!/usr/bin/python3
"""A client of the data-store server written from its bus interface alone.

    keldry_client.py ADDRESS BUS_NAME get NAME      prints the code and the value
    keldry_client.py ADDRESS BUS_NAME eval TEXT     prints the code, value, source, description
    keldry_client.py ADDRESS BUS_NAME hold MARKER   makes an object, sets "held", writes
                                                    MARKER and waits to be killed"""

import sys
import time

import dbus

FACTORY = "org.moltrane.COM1"
KELDRY = "org.moltrane.IKeldry"


def main():
    address, name, command, argument = sys.argv[1:5]
    bus = dbus.bus.BusConnection(address)
    path = bus.get_object(name, "/").CreateInstance(dbus_interface=FACTORY)
    keldry = dbus.Interface(bus.get_object(name, path), KELDRY)
    if command == "get":
        value, code, _source, _description = keldry.GetVariable(argument)
        print("%d %s" % (code, value))
    elif command == "eval":
        value, code, source, description = keldry.Evaluate(argument)
        print("%d|%s|%s|%s" % (code, value, source, description))
    elif command == "hold":
        keldry.SetVariable("held", "1")
        with open(argument, "w") as marker:
            marker.write("ready\n")
        time.sleep(60)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
