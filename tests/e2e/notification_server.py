#!/usr/bin/python3
"""Notification server for the end-to-end sandbox: owns
org.freedesktop.Notifications on the session bus and appends each call as a
JSON line to --log.  The extra interface org.tavrin.Test lets the harness
emit the server's signals."""

import argparse
import json
import os
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def plain(value):
    """D-Bus values as JSON values."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64, int)):
        return int(value)
    if isinstance(value, (dbus.Double, float)):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature, str)):
        return str(value)
    if isinstance(value, (dbus.Array, list, dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    return repr(value)


class Server(dbus.service.Object):
    def __init__(self, bus, log, capabilities, fail):
        super().__init__(bus, PATH)
        self.log = log
        self.capabilities = capabilities
        self.fail = fail
        self.next_id = 1

    def record(self, entry):
        fd = os.open(self.log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        os.write(fd, (json.dumps(entry, ensure_ascii=False) + "\n").encode())
        os.close(fd)

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None):
        entry = {"method": "Notify", "app_name": plain(app_name), "replaces_id": plain(replaces_id),
                 "app_icon": plain(app_icon), "summary": plain(summary), "body": plain(body),
                 "actions": plain(actions), "hints": plain(hints),
                 "hint_types": {str(k): type(v).__name__ for k, v in hints.items()},
                 "expire_timeout": plain(expire_timeout), "sender": str(sender),
                 "time": time.monotonic(), "wall": time.time()}
        if self.fail:
            entry["id"] = None
            self.record(entry)
            raise dbus.exceptions.DBusException("refused by the test", name=NAME + ".Error.Refused")
        entry["id"] = self.next_id
        self.next_id += 1
        self.record(entry)
        return dbus.UInt32(entry["id"])

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.record({"method": "CloseNotification", "id": int(notification_id)})
        self.NotificationClosed(notification_id, dbus.UInt32(3))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(self.capabilities, signature="s")

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("tavrin-e2e", "tavrin", "1.0", "1.2")

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActivationToken(self, notification_id, token):
        pass

    @dbus.service.method("org.tavrin.Test", in_signature="us", out_signature="")
    def EmitActionInvoked(self, notification_id, action_key):
        self.ActionInvoked(notification_id, action_key)

    @dbus.service.method("org.tavrin.Test", in_signature="us", out_signature="")
    def EmitActivationToken(self, notification_id, token):
        self.ActivationToken(notification_id, token)

    @dbus.service.method("org.tavrin.Test", in_signature="uu", out_signature="")
    def EmitNotificationClosed(self, notification_id, reason):
        self.NotificationClosed(notification_id, reason)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--capabilities", default="body,actions")
    parser.add_argument("--fail", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, args.log, [c for c in args.capabilities.split(",") if c], args.fail)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    loop.run()
    del server, name


if __name__ == "__main__":
    main()
