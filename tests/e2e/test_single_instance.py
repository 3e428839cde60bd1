"""One running instance per session bus: a later launch hands over to the
running one and ends; without a session bus every launch runs on its own."""

import os
import signal

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

START_FAILED = "không khởi động được Tavrin Trading"
FORWARD_FAILED = "failed to forward arguments to the running instance: "


def window_state_file(h):
    return os.path.join(h.config_dir, ".window-state.json")


def file_snapshot(path):
    """What a write, a replacement or a creation of `path` would change."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    with open(path, "rb") as f:
        return st.st_ino, st.st_mtime_ns, f.read()


def test_second_launch_brings_the_minimized_window_forward(h):
    # Content that no save produces: a second launch that saved on its way out
    # would replace it.
    os.makedirs(h.config_dir, exist_ok=True)
    with open(window_state_file(h), "w") as f:
        f.write("left here by the test\n")
    h.start_wm()
    first = h.start_app()
    window = first.window()
    h.wait_for_request("/dashboard")
    window.minimize()
    h.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window.net_wm_state(), 10,
               message="the window to be minimized")
    assert not window.is_active()
    state_before = file_snapshot(window_state_file(h))
    dashboard_loads = len(h.requests("/dashboard"))

    second = h.start_app(args=["--from-second", "tiếng việt"])
    status = second.wait_exit(30)

    assert status == 0, f"exit status {status}\n{second.stderr}"
    h.wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in window.net_wm_state() and window.mapped(), 10,
               message="the window to be un-minimized and shown")
    h.wait_for(window.is_active, 10, message="the window to be focused")
    assert first.running()
    # The second launch built no window of its own: still one window, and no
    # second web view that would have loaded the dashboard.
    assert h.window_ids(name="^Tavrin Trading$") == [window.id]
    assert len(h.requests("/dashboard")) == dashboard_loads
    assert file_snapshot(window_state_file(h)) == state_before


def test_second_launch_fails_when_the_owner_cannot_take_the_call(h):
    # Something else holds the name and answers nothing: the hand-off cannot
    # be delivered, which is a failed start, not a quiet exit.
    bus = Gio.DBusConnection.new_for_address_sync(
        h.start_bus(),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (h.app_id + ".SingleInstance", 4)),
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
    assert reply.unpack() == (1,), reply

    app = h.start_app()
    status = app.wait_exit(30)

    assert status == -signal.SIGABRT, f"exit status {status}\n{app.stderr}"
    assert START_FAILED in app.stderr and FORWARD_FAILED in app.stderr, app.stderr
    assert not h.requests("/dashboard")
    assert not os.path.exists(window_state_file(h))
    bus.close_sync(None)


def test_without_a_session_bus_two_launches_run_side_by_side(h):
    # No DBUS_SESSION_BUS_ADDRESS and no socket in XDG_RUNTIME_DIR.
    assert not os.path.exists(os.path.join(h.xdg_runtime_dir, "bus"))
    first = h.start_app(bus=False)
    first_window = first.window()
    second = h.start_app(bus=False)
    second_window = second.window()

    assert first.running() and second.running(), (first.stderr, second.stderr)
    assert first_window.id != second_window.id
    h.wait_for_request("/dashboard", count=2)
