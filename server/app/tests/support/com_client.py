#!/usr/bin/python3
# A client of the server's automation class written from the bus form alone
# (GLib's D-Bus client): one connection makes its object and uses it.
#   com_client.py ADDRESS run COMMAND      prints the reply in hex ("" empty)
#   com_client.py ADDRESS listen N         prints READY, then each OnEvent
#                                          text until N came (20 s at most)
#   com_client.py ADDRESS hold             prints READY and waits
import sys
from gi.repository import Gio, GLib

NAME = "org.moltrane.com.Valdrin_2EMoltrane_2E1"
address, mode = sys.argv[1], sys.argv[2]
bus = Gio.DBusConnection.new_for_address_sync(
    address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
made = bus.call_sync(NAME, "/", "org.moltrane.COM1", "CreateInstance", None,
                     GLib.VariantType.new("(o)"), Gio.DBusCallFlags.NONE, 20000, None)
path = made.unpack()[0]
if mode == "run":
    reply = bus.call_sync(NAME, path, "org.moltrane.IMoltrane", "RunCommand",
                          GLib.Variant("(s)", (sys.argv[3],)), GLib.VariantType.new("(s)"),
                          Gio.DBusCallFlags.NONE, 20000, None)
    print(reply.unpack()[0].encode("utf-8").hex(), flush=True)
    sys.exit(0)
loop = GLib.MainLoop()
events = []
wanted = int(sys.argv[3]) if mode == "listen" else -1


def on_event(connection, sender, object_path, interface, signal, parameters):
    events.append(parameters.unpack()[0])
    print(events[-1], flush=True)
    if len(events) == wanted:
        loop.quit()


bus.signal_subscribe(None, "org.moltrane.IMoltrane", "OnEvent", path, None,
                     Gio.DBusSignalFlags.NONE, on_event)
# The match rule is in place once a call after it has come back.
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetId", None, None, Gio.DBusCallFlags.NONE, 20000, None)
print("READY", flush=True)
GLib.timeout_add(20000, loop.quit)
loop.run()
