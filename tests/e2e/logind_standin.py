#!/usr/bin/python3
"""logind for the end-to-end sandbox: owns org.freedesktop.login1 on the bus
at --address (the case's system bus); org.tavrin.Test.EmitPrepareForSleep(b)
makes it send the Manager's PrepareForSleep signal, as around a suspend."""

import argparse

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method("org.tavrin.Test", in_signature="b", out_signature="")
    def EmitPrepareForSleep(self, start):
        self.PrepareForSleep(start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    args = parser.parse_args()
    bus = dbus.bus.BusConnection(args.address, mainloop=DBusGMainLoop(set_as_default=True))
    name = dbus.service.BusName(NAME, bus)
    Manager(bus, PATH)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
