#!/usr/bin/python3
"""The application's own time for its widest child list, beside the tree reads of a wide tree.

    child_list.py PID REPETITIONS

Finds the application of process PID on the accessibility bus, follows the first child of each
element down from its root to the first element with more than 50 children, and asks that
element's GetChildren REPETITIONS times, alone, one after another: nothing else is in flight,
so the time is the application's answer to that one request and the two hops through the
sockets. GTK 3 lists a container's children by making the list of its widgets again for each
child, so a container of N children costs it N times N. Prints one JSON line: the children
listed and the median seconds of one GetChildren.
"""
import json
import statistics
import subprocess
import sys
import time

from gi.repository import Gio, GLib

REGISTRY = "org.a11y.atspi.Registry"
ROOT = "/org/a11y/atspi/accessible/root"
ACCESSIBLE = "org.a11y.atspi.Accessible"
WIDE = 50


def accessibility_bus():
    address = subprocess.check_output(
        ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
         "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"]).decode().strip()
    # "('unix:path=...',)"
    address = address[2:-3]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def call(bus, name, path, interface, method, arguments=None):
    return bus.call_sync(name, path, interface, method, arguments, None, 0, 60000, None).unpack()


def main():
    pid, repetitions = int(sys.argv[1]), int(sys.argv[2])
    bus = accessibility_bus()
    name = None
    for candidate, _ in call(bus, REGISTRY, ROOT, ACCESSIBLE, "GetChildren")[0]:
        owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", GLib.Variant("(s)", (candidate,)))[0]
        if owner == pid:
            name = candidate
    if name is None:
        print(json.dumps({"error": "no application of process %d" % pid}))
        return 1
    path = ROOT
    for _ in range(20):
        children = call(bus, name, path, ACCESSIBLE, "GetChildren")[0]
        if len(children) > WIDE or not children:
            break
        path = children[0][1]
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        children = call(bus, name, path, ACCESSIBLE, "GetChildren")[0]
        times.append(time.perf_counter() - start)
    print(json.dumps({"children": len(children), "seconds": statistics.median(times)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
