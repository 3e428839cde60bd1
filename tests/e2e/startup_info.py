#!/usr/bin/python3
"""Prints each X11 startup-notification message (_NET_STARTUP_INFO, e.g.
'remove: ID="..."') that reaches the root window, one per line, as a
launcher sees them. Xlib through ctypes: the sandbox has no Python Xlib."""

import ctypes
import ctypes.util
import sys

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33
PROPERTY_CHANGE_MASK = 1 << 22


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                # A union whose widest member is long l[5]: long-aligned.
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]


display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
begin = xlib.XInternAtom(display, b"_NET_STARTUP_INFO_BEGIN", 0)
more = xlib.XInternAtom(display, b"_NET_STARTUP_INFO", 0)
# Startup messages go to the root window with PropertyChangeMask.
xlib.XSelectInput(display, xlib.XDefaultRootWindow(display), PROPERTY_CHANGE_MASK)
xlib.XFlush(display)
print("ready", flush=True)
pending = {}  # sending window -> bytes so far
event = Event()
while True:
    xlib.XNextEvent(display, ctypes.byref(event))
    if event.type != CLIENT_MESSAGE or event.client.message_type not in (begin, more):
        continue
    # All 20 bytes: ctypes would cut the field at its first NUL.
    chunk = ctypes.string_at(ctypes.addressof(event) + ClientMessage.data.offset, 20)
    window = event.client.window
    text = (b"" if event.client.message_type == begin else pending.get(window, b"")) + chunk
    if b"\0" in text:
        pending.pop(window, None)
        print(text.split(b"\0", 1)[0].decode("utf-8", "replace"), flush=True)
    else:
        pending[window] = text
