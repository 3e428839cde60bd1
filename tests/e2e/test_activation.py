"""The desktop lets our window come forward: a later launch hands its startup
id (X11) or activation token (Wayland) to the running instance, a click on a
notification passes on the server's token, and the programs the opener starts
get a token of their own. Wayland cases run on sway, headless."""

import os
import re

import harness

PAGE_JS = """
function report(obj) {
  fetch("/__report", { method: "POST", keepalive: true, body: JSON.stringify(obj) }).catch(function () {});
}
"""


def page(h, script=""):
    h.page("/dashboard", "<!doctype html><meta charset='utf-8'><script>" + PAGE_JS + "</script>"
           "<p>dashboard</p><script>" + script + "</script>")
    h.route("/dl/update.json", status=204)  # no update: the task stays quiet


def start_on_wayland(h, **kwargs):
    """The program on sway, with its Wayland requests on standard error."""
    socket = h.start_wayland()
    env = {"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland", "WAYLAND_DEBUG": "client"}
    env.update(kwargs.pop("env", {}))
    app = h.start_app(display=False, env=env, **kwargs)
    # Mapped under our app id: the name docks and switchers look up.
    h.wait_for(lambda: f'set_app_id("{h.app_id}")' in app.stderr or not app.running(), 60,
               message="the window on sway")
    assert app.running(), app.stderr[-4000:]
    return app


def activations(app):
    """Tokens the program activated a surface with (xdg_activation_v1.activate)."""
    return re.findall(r'xdg_activation_v1@\d+\.activate\("([^"]*)", wl_surface@\d+\)', app.stderr)


def test_second_launch_completes_its_x11_startup_sequence(h):
    page(h)
    h.start_wm()
    first = h.start_app()
    window = first.window()
    h.wait_for_request("/dashboard")
    listener = h._spawn("startup-info", [harness.PYTHON, os.path.join(harness.HERE, "startup_info.py")])
    h.wait_for(lambda: "ready" in listener.stdout, 10, message="the startup-info listener")
    startup_id = "launcher/tavrin-trading/4242-0-e2e"

    second = h.start_app(env={"DESKTOP_STARTUP_ID": startup_id})
    assert second.wait_exit(30) == 0, second.stderr

    # The launcher's busy cursor ends: the sequence's "remove" message goes
    # out, and the window carries the id.
    h.wait_for(lambda: f'remove: ID="{startup_id}"' in listener.stdout, 10,
               message=f"the remove message; seen: {listener.stdout!r}")
    h.wait_for(lambda: startup_id in window.property("_NET_STARTUP_ID"), 10,
               message="_NET_STARTUP_ID on the window")
    h.wait_for(window.is_active, 10, message="the window to be focused")


def test_launches_activate_the_window_with_their_tokens_on_wayland(h):
    page(h)
    # The first launch's own token, for its new window...
    first = start_on_wayland(h, env={"XDG_ACTIVATION_TOKEN": "e2e-first-launch-token"})
    h.wait_for_request("/dashboard")
    h.wait_for(lambda: activations(first), 10, message="the window's first activation")
    assert activations(first)[0] == "e2e-first-launch-token", activations(first)
    before = activations(first)
    # ...and a second launch's, for the running window.

    second = h.start_app(display=False, env={"WAYLAND_DISPLAY": h.wayland_display, "GDK_BACKEND": "wayland",
                                             "XDG_ACTIVATION_TOKEN": "e2e-wayland-token-1"})
    assert second.wait_exit(30) == 0, second.stderr

    h.wait_for(lambda: activations(first)[len(before):] == ["e2e-wayland-token-1"], 10,
               message=f"activate with the launch's token; seen {activations(first)}")


def test_notification_click_activates_the_window_with_the_servers_token_on_wayland(h):
    page(h, """
      TavrinDesktop.notification.onAction(function (event) { report({tag: "action", event: event}); })
        .then(function () { TavrinDesktop.notification.sendNotification({title: "Filled", body: "AAPL"}); });
    """)
    server = h.start_notification_server()
    app = start_on_wayland(h)
    call = h.wait_for_notifications(1)[0]
    before = activations(app)

    server.invoke_action(call["id"], "default", activation_token="e2e-notification-token-2")

    assert h.wait_for_report("action")["event"]["actionId"] == "tap"
    h.wait_for(lambda: "e2e-notification-token-2" in activations(app)[len(before):], 10,
               message=f"activate with the server's token; seen {activations(app)}")


def test_launched_handler_gets_a_token_of_its_own(h):
    # A script-driven navigation outside: the policy hands it to xdg-open.
    page(h, 'setTimeout(function () { location.href = "https://other.example/news"; }, 100);')
    for display in ("x11", "wayland"):
        if display == "x11":
            app = h.start_app()
            app.window()
        else:
            app = start_on_wayland(h)
        launch = h.wait_for_launches(1, program="xdg-open")[-1]
        assert launch["args"] == ["https://other.example/news"], launch
        # The same id under both names, whichever the handler's toolkit reads.
        activation = launch["activation"]
        assert activation["DESKTOP_STARTUP_ID"] and activation["DESKTOP_STARTUP_ID"] == \
            activation["XDG_ACTIVATION_TOKEN"], (display, activation)
        app.stop()
        os.unlink(h.launch_log)
