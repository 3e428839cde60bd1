"""Desktop notifications from the dashboard: the Notify calls that the page's
Notification constructor and the notification facade produce, action events and
the click that brings the window back, closing by the page's id, the body
markup of markup-capable servers, a missing server, and the update task's
notification."""

import json
import os
import subprocess

import harness

PAGE_JS = """
function report(obj) {
  fetch("/__report", { method: "POST", keepalive: true, headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
function settle(p) {
  return Promise.resolve(p).then(function (v) { return { ok: v === undefined ? null : v }; },
                                 function (e) { return { err: e }; });
}
function notify(options) {
  return settle(TavrinDesktop.invoke("plugin:notification|notify", { options: options }));
}
"""


def dashboard(h, script):
    h.page("/dashboard", "<!doctype html><html><head><meta charset='utf-8'><script>" + PAGE_JS +
           "</script></head><body><p>dashboard</p><script>" + script + "</script></body></html>")
    h.route("/dl/update.json", status=204)  # no update: the task stays quiet


def executable_name(h):
    return os.path.basename(h.binary)


def bus_names_of(h, pid):
    """The unique bus names of process `pid`."""
    def call(method, *args):
        # Empty when the name has gone meanwhile (another dbus-send, say).
        return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus." + method, *args],
                              env=h.tool_env(), capture_output=True, text=True).stdout.split()
    names = [word.strip('"') for word in call("ListNames") if word.startswith('":')]
    return [n for n in names if call("GetConnectionUnixProcessID", f"string:{n}")[-1:] == [str(pid)]]


def test_page_notifications_become_notify_calls(h):
    # Each entry: how the page sends it, then the Notify call expected (None: no call).
    cases = [
        ('new Notification("Hi", {body: 42, icon: "x", tag: "t", data: {a: 1}})',
         {"summary": "Hi", "body": "42", "app_icon": "EXE"}),
        ('Notification("A")', {"summary": "A", "body": ""}),
        ('TavrinDesktop.notification.sendNotification({body: "no title"})',
         {"summary": "Tavrin Trading", "body": "no title"}),
        ('TavrinDesktop.notification.sendNotification("just a title")',
         {"summary": "just a title", "body": ""}),
        ('TavrinDesktop.notification.sendNotification({title: "S", sound: "bell"})',
         {"summary": "S", "hints": {"sound-name": "bell", "desktop-entry": "ENTRY"},
          "hint_types": {"sound-name": "String", "desktop-entry": "String"}}),
        # Only icon-theme names reach the server; paths and URIs fall back.
        ('TavrinDesktop.notification.sendNotification({title: "I1", icon: "mail-unread"})',
         {"summary": "I1", "app_icon": "mail-unread"}),
        ('TavrinDesktop.notification.sendNotification({title: "I2", icon: "/etc/passwd"})',
         {"summary": "I2", "app_icon": "EXE"}),
        ('TavrinDesktop.notification.sendNotification({title: "I3", icon: "https://other.example/i.png"})',
         {"summary": "I3", "app_icon": "EXE"}),
        # Members of the format that the desktop does not show are accepted.
        ('notify({title: "extra", channelId: "c", silent: true, ongoing: false, extra: {k: [1]}, '
         'attachments: [], group: "g", largeBody: "x"})', {"summary": "extra"}),
        # A plain server shows the body as it is.
        ('new Notification("M", {body: "<b>&amp; 5 > 3"})', {"summary": "M", "body": "<b>&amp; 5 > 3"}),
        # Decoding failures answer with the decoder's message and send nothing.
        ('notify({title: 5})', None),
        ('notify({title: "x", id: 4294967296})', None),
        ('notify("text")', None),
        ('settle(TavrinDesktop.invoke("plugin:notification|notify", {}))', None),
    ]
    dashboard(h, """
      var sends = %s;
      var answers = [];
      sends.reduce(function (done, code) {
        return done.then(function () {
          var value;
          try { value = eval(code); } catch (e) { value = {thrown: String(e)}; }
          return Promise.resolve(value).then(function (v) { answers.push(v === undefined ? null : v); });
        });
      }, Promise.resolve()).then(function () {
        var mobile = ["batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                      "get_active", "get_pending", "list_channels", "permission_state", "show"];
        return Promise.all(mobile.map(function (c) {
          return settle(TavrinDesktop.invoke("plugin:notification|" + c, {}));
        }));
      }).then(function (mobile) { report({tag: "sent", answers: answers, mobile: mobile}); });
    """ % json.dumps([code for code, _ in cases]))
    h.start_notification_server()
    app = h.start_app()
    page = h.wait_for_report("sent")
    exe = executable_name(h)

    expected = [want for _, want in cases if want is not None]
    calls = h.wait_for_notifications(len(expected))
    for (code, want), answer in zip(cases, page["answers"]):
        if want is None:
            assert "err" in answer and answer["err"], (code, answer)
        elif code.startswith("notify("):
            assert answer == {"ok": None}, (code, answer)
    errors = [a["err"] for (_, want), a in zip(cases, page["answers"]) if want is None]
    assert "`title`" in errors[0] and "string" in errors[0], errors
    assert "`id`" in errors[1], errors
    assert "options" in errors[2] and "options" in errors[3], errors

    # Every notification names our desktop entry (the application id).
    defaults = {"app_name": exe, "replaces_id": 0, "app_icon": exe, "body": "", "actions": [],
                "hints": {"desktop-entry": h.app_id}, "expire_timeout": -1}
    for want, call in zip(expected, calls):
        full = dict(defaults, **want)
        if full["app_icon"] == "EXE":
            full["app_icon"] = exe
        if full["hints"].get("desktop-entry") == "ENTRY":
            full["hints"]["desktop-entry"] = h.app_id
        got = {k: call[k] for k in full}
        assert got == full, (got, full)
    # Exactly one Notify per notification, none for the refused ones.
    assert app.running()
    assert len(h.notifications()) == len(expected), h.notifications()
    assert page["mobile"] == [{"err": f"Command {c} not found"} for c in
                              ["batch", "cancel", "check_permissions", "create_channel",
                               "delete_channel", "get_active", "get_pending", "list_channels",
                               "permission_state", "show"]], page["mobile"]


def test_action_events_reach_the_page(h):
    dashboard(h, """
      var n = TavrinDesktop.notification;
      n.registerActionTypes([{id: "trade", actions: [{id: "buy", title: "Buy"},
                                                     {id: "sell", title: "Sell", destructive: true}]}])
        .then(function () {
          return n.onAction(function (event) { report({tag: "action", event: event}); });
        })
        .then(function () {
          n.sendNotification({id: 7, title: "fill", body: "EURUSD"});
          n.sendNotification({id: 8, title: "typed", actionTypeId: "trade"});
          n.sendNotification({title: "unknown type", actionTypeId: "nope"});
          report({tag: "sent"});
        });
    """)
    server = h.start_notification_server()
    app = h.start_app()
    h.wait_for_report("sent")
    fill, typed, unknown = h.wait_for_notifications(3)
    assert fill["actions"] == ["default", ""], fill
    assert typed["actions"] == ["buy", "Buy", "sell", "Sell", "default", ""], typed
    assert unknown["actions"] == ["default", ""], unknown

    server.invoke_action(fill["id"], "default")
    assert h.wait_for_report("action")["event"] == {
        "actionId": "tap", "inputValue": None,
        "notification": {"id": 7, "title": "fill", "body": "EURUSD"}}
    server.invoke_action(typed["id"], "buy")
    assert h.wait_for_report("action")["event"] == {
        "actionId": "buy", "inputValue": None,
        "notification": {"id": 8, "title": "typed", "actionTypeId": "trade"}}

    # Ignored: an id the shell never sent; a forged signal from another bus
    # client; a notification the server has closed. Signals are handled in
    # order, so the next event the page sees must be the last one here.
    server.invoke_action(9999, "default")
    forged = ["/org/freedesktop/Notifications", "org.freedesktop.Notifications.ActionInvoked",
              f"uint32:{fill['id']}", "string:forged"]
    ours = bus_names_of(h, app.pid)
    assert ours, "the program has no bus name"
    for destination in [None, *ours]:  # broadcast, then straight to each of ours
        dest = [f"--dest={destination}"] if destination else []
        subprocess.run(["dbus-send", "--session", "--type=signal", *dest, *forged],
                       env=h.tool_env(), check=True)
    server.close_notification(typed["id"])
    server.invoke_action(typed["id"], "sell")
    server.invoke_action(unknown["id"], "last")
    assert h.wait_for_report("action")["event"]["actionId"] == "last"
    assert [r["event"]["actionId"] for r in h.reports() if r.get("tag") == "action"] == \
        ["tap", "buy", "last"]


def test_click_brings_the_minimized_window_forward(h):
    dashboard(h, """
      TavrinDesktop.notification.onAction(function (event) { report({tag: "action", event: event}); })
        .then(function () {
          new Notification("Margin call", {body: "account 12"});
          report({tag: "sent"});
        });
    """)
    h.start_wm()
    server = h.start_notification_server()
    app = h.start_app()
    window = app.window()
    h.wait_for_report("sent")
    call = h.wait_for_notifications(1)[0]
    assert call["actions"] == ["default", ""], call
    window.minimize()
    h.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window.net_wm_state(), 10,
               message="the window to be minimized")

    # A button press is not a click on the notification: the window stays.
    server.invoke_action(call["id"], "snooze")
    assert h.wait_for_report("action")["event"]["actionId"] == "snooze"
    assert "_NET_WM_STATE_HIDDEN" in window.net_wm_state()

    server.invoke_action(call["id"], "default")
    event = h.wait_for_report("action")["event"]
    assert event == {"actionId": "tap", "inputValue": None,
                     "notification": {"title": "Margin call", "body": "account 12"}}, event
    h.wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in window.net_wm_state() and window.mapped(), 10,
               message="the window to be un-minimized and shown")
    h.wait_for(window.is_active, 10, message="the window to be focused")


def test_remove_active_closes_by_the_page_id(h):
    # The page waits for the test's go-ahead (once the server has answered
    # every Notify), then closes by its own ids.
    dashboard(h, """
      var n = TavrinDesktop.notification;
      n.sendNotification({id: 1, title: "one"});
      n.sendNotification({id: 2, title: "two"});
      n.sendNotification({id: 2, title: "two again"});
      n.sendNotification({title: "no id"});
      (function poll() {
        fetch("/go", {cache: "no-store"}).then(function (r) { return r.text(); }).then(function (go) {
          if (go !== "1") return setTimeout(poll, 50);
          Promise.all([settle(n.removeActive([{id: 2}])), settle(n.removeActive([1, 99])),
                       settle(n.removeActive("x")), settle(n.removeActive([{title: "no id"}]))])
            .then(function (r) { report({tag: "removed", results: r}); });
        });
      })();
    """)
    h.route("/go", body=b"0", content_type="text/plain")
    h.start_notification_server()
    h.start_app()
    calls = h.wait_for_notifications(4)
    ids = {c["summary"]: c["id"] for c in calls}
    h.route("/go", body=b"1", content_type="text/plain")
    results = h.wait_for_report("removed")["results"]
    assert results[:2] == [{"ok": None}, {"ok": None}], results
    assert "notifications" in results[2]["err"] and "`id`" in results[3]["err"], results
    closed = h.wait_for_notifications(3, method="CloseNotification")
    assert sorted(c["id"] for c in closed) == sorted([ids["two"], ids["two again"], ids["one"]]), closed


def update_manifest(h, version):
    # A release that cannot be downloaded: the task announces it, then fails.
    h.route("/dl/update.json", {"version": version, "url": h.url("/dl/missing.AppImage"),
                                "signature": "c2ln", "pub_date": "2024-05-01T12:00:00Z"})


def test_update_notification_comes_before_the_download(h):
    h.start_notification_server()
    h.page("/dashboard", "<p>dashboard</p>")
    update_manifest(h, "v2.0.0")
    app = h.start_app()
    call = h.wait_for_notifications(1)[0]
    exe = executable_name(h)
    assert {k: call[k] for k in ("app_name", "app_icon", "summary", "body", "actions", "hints",
                                 "replaces_id", "expire_timeout")} == {
        "app_name": exe, "app_icon": exe, "summary": "Tavrin Trading",
        "body": "Đang cập nhật lên bản 2.0.0\u2026", "actions": [], "hints": {"desktop-entry": h.app_id},
        "replaces_id": 0, "expire_timeout": -1}, call
    download = h.wait_for_request("/dl/missing.AppImage")
    assert call["time"] < download.time, (call["time"], download.time)
    h.wait_for(lambda: "updater: " in app.stderr, message="the update line")
    assert "404 Not Found" in app.stderr, app.stderr
    assert app.running()
    assert len(h.notifications()) == 1


def test_without_a_server_notify_answers_and_the_program_runs_on(h):
    dashboard(h, """
      notify({title: "nobody shows this"}).then(function (answer) {
        new Notification("nor this", {body: "x"});
        return settle(TavrinDesktop.app.getVersion()).then(function (version) {
          report({tag: "answered", answer: answer, version: version});
        });
      });
    """)
    update_manifest(h, "2.0.0")
    # A bus without a notification server, then no session bus at all.
    for run, bus in enumerate((True, False), 1):
        app = h.start_app(bus=bus)
        page = h.wait_for_report("answered")
        assert page["answer"] == {"ok": None} and page["version"] == {"ok": "0.2.0"}, (bus, page)
        # The update goes on to its download all the same.
        h.wait_for_request("/dl/missing.AppImage", count=run)
        h.wait_for(lambda: "updater: " in app.stderr, message="the update line")
        assert app.running(), app.stderr
        app.stop()


def test_markup_server_shows_the_body_literally(h):
    dashboard(h, """
      new Notification("M", {body: "<b>&</b> <a href=\\"https://other.example/\\">x</a> <img src=\\"https://other.example/i\\">"});
    """)
    h.start_notification_server(capabilities=("body", "body-markup", "body-hyperlinks",
                                               "body-images", "actions"))
    h.start_app()
    call = h.wait_for_notifications(1)[0]
    assert call["summary"] == "M", call
    assert call["body"] == ("&lt;b&gt;&amp;&lt;/b&gt; &lt;a href=\"https://other.example/\"&gt;x&lt;/a&gt; "
                            "&lt;img src=\"https://other.example/i\"&gt;"), call["body"]
