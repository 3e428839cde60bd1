"""Page command calls through the page API: what the dashboard may call, what it
is refused and with which text, calls that are dropped unanswered, other origins,
the built-in groups, and the local start page on the shell's own origin."""

import json
import os
import struct
import subprocess
import zlib

import harness

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PAGE_JS = """
function report(obj) {
  fetch("/__report", { method: "POST", keepalive: true, headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
// {ok: answer} or {err: text}: the page API rejects with the shell's error text.
function settle(p) {
  return Promise.resolve(p).then(function (v) { return { ok: v === undefined ? null : v }; },
                                 function (e) { return { err: e }; });
}
function call(cmd, args) { return settle(TavrinDesktop.invoke(cmd, args)); }
function callAll(calls) {
  return Promise.all(calls.map(function (c) { return call(c[0], c[1]); }));
}
function waitUntil(test, ms) {
  var end = Date.now() + (ms || 10000);
  return new Promise(function (resolve, reject) {
    (function poll() {
      Promise.resolve(test()).then(function (done) {
        if (done) resolve(done);
        else if (Date.now() > end) reject("timed out");
        else setTimeout(poll, 20);
      });
    })();
  });
}
"""

# The permitted commands, as the permission check must admit them.
PERMITTED = {
    "app": "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
           "version page_api_version",
    "event": "emit emit_to listen unlisten",
    "image": "from_bytes from_path new rgba size",
    "menu": "append create_default get insert is_checked is_enabled items new popup prepend remove "
            "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
            "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
    "notification": "batch cancel check_permissions create_channel delete_channel get_active "
                    "get_pending is_permission_granted list_channels notify permission_state "
                    "register_action_types register_listener remove_active remove_listener "
                    "request_permission show",
    "path": "basename dirname extname is_absolute join normalize resolve resolve_directory",
    "resources": "close",
    "tray": "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
            "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
    "webview": "get_all_webviews internal_toggle_devtools webview_position webview_size",
    "window": "activity_name available_monitors current_monitor cursor_position get_all_windows "
              "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
              "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
              "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
              "outer_size primary_monitor scale_factor scene_identifier theme title",
}
ALL_PERMITTED = [f"plugin:{group}|{command}" for group, commands in PERMITTED.items()
                 for command in commands.split()]


def refusal(command):
    return {"err": f"Command {command} not allowed by ACL"}


def dashboard(h, script, body=""):
    h.page("/dashboard", "<!doctype html><html><head><meta charset='utf-8'><script>" + PAGE_JS +
           "</script></head><body>" + body + "<script>" + script + "</script></body></html>")


def quiet_updater(h):
    # "No update": the update task then writes nothing to standard error.
    h.route("/dl/update.json", status=204)


def png_1x1(rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"\x00" + bytes(rgb)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_permitted_commands_answer(h):
    calls = [
        ("plugin:app|version", None, {"ok": "0.2.0"}),
        ("plugin:app|name", None, {"ok": "Tavrin Trading"}),
        ("plugin:app|identifier", None, {"ok": harness.app_id()}),
        ("plugin:app|bundle_type", None, {"ok": None}),  # the build is not packaged
        ("plugin:app|supports_multiple_windows", None, {"ok": False}),
        ("plugin:app|page_api_version", None, {"ok": "1.0.0"}),
        ("plugin:notification|is_permission_granted", None, {"ok": True}),
        ("plugin:notification|request_permission", None, {"ok": "granted"}),
        ("plugin:path|join", {"paths": ["a", "b/../c", "d"]}, {"ok": "a/c/d"}),
        ("plugin:path|basename", {"path": "/x/y.txt", "ext": ".txt"}, {"ok": "y"}),
        ("plugin:path|resolve_directory", {"directory": "appData"},
         {"ok": os.path.join(h.xdg_data_home, harness.app_id())}),
        ("plugin:window|title", None, {"ok": "Tavrin Trading"}),
        ("plugin:window|inner_size", None, {"ok": {"width": 1440, "height": 900}}),
        ("plugin:window|scale_factor", None, {"ok": 1}),
        ("plugin:window|is_visible", None, {"ok": True}),
        ("plugin:window|is_resizable", None, {"ok": True}),
        ("plugin:window|is_fullscreen", None, {"ok": False}),
        ("plugin:window|get_all_windows", None, {"ok": ["main"]}),
        ("plugin:window|activity_name", None, {"err": "activity_name is only available on Android"}),
        ("plugin:webview|get_all_webviews", None, {"ok": [{"label": "main", "windowLabel": "main"}]}),
        ("plugin:webview|webview_size", None, {"ok": {"width": 1440, "height": 900}}),
        ("plugin:webview|internal_toggle_devtools", None,
         {"err": "developer tools are disabled in this program"}),
        ("plugin:menu|new", None, {"err": "Tavrin Trading has no menus"}),
        ("plugin:image|from_path", {"path": "/etc/hostname"},
         {"err": "images are not read from files on behalf of pages"}),
        ("plugin:window|label_that_does_not_exist", None,
         refusal("plugin:window|label_that_does_not_exist")),
    ]
    dashboard(h, """
      var calls = %s;
      Promise.all([callAll(calls), settle(TavrinDesktop.app.getVersion()),
                   call("plugin:window|available_monitors")]).then(function (r) {
        // The maximize toggle, seen through the window's own state.
        return call("plugin:window|internal_toggle_maximize").then(function (toggled) {
          return waitUntil(function () {
            return TavrinDesktop.invoke("plugin:window|is_maximized");
          }).then(function () { return true; }, function () { return false; }).then(function (max) {
            report({tag: "answers", results: r[0], getVersion: r[1], monitors: r[2],
                    toggled: toggled, maximized: max});
          });
        });
      });
    """ % json.dumps([[c, a or {}] for c, a, _ in calls]))
    h.start_wm()
    app = h.start_app()
    app.window()
    page = h.wait_for_report("answers")
    for (command, args, expected), got in zip(calls, page["results"]):
        assert got == expected, (command, args, got, expected)
    assert page["getVersion"] == {"ok": "0.2.0"}, page["getVersion"]
    monitors = page["monitors"]["ok"]
    assert len(monitors) == 1 and monitors[0]["size"] == {"width": 1920, "height": 1200}, monitors
    assert page["toggled"] == {"ok": None} and page["maximized"] is True, page


def test_refused_commands_keep_the_page_working(h):
    calls = [
        ("plugin:opener|open_url", {"url": "https://other.example/"}, refusal("plugin:opener|open_url")),
        ("plugin:window|set_title", {"title": "pwned"}, refusal("plugin:window|set_title")),
        ("plugin:app|exit", {"code": 3}, refusal("plugin:app|exit")),
        ("plugin:updater|check", None, refusal("plugin:updater|check")),
        ("plugin:window-state|save_window_state", {"flags": 63},
         refusal("plugin:window-state|save_window_state")),
        ("plugin:window|close", None, refusal("plugin:window|close")),
        # Permitted, but no tray group exists in this program.
        ("plugin:tray|new", None, {"err": "plugin tray not found"}),
        # Names without the prefix are never looked up.
        ("open_url", None, {"err": "Command open_url not found"}),
        # What the shell would drop unanswered is refused in the page instead.
        ("plugin:app|version", 5, {"err": "command arguments must be an object"}),
        ("plugin:app|version", [1], {"err": "command arguments must be an object"}),
    ]
    dashboard(h, """
      var calls = %s;
      callAll(calls).then(function (first) {
        // Afterwards the page and its channel still work.
        return call("plugin:app|version").then(function (after) {
          // The page API members of these plugins exist but reach refused commands.
          return Promise.all([settle(TavrinDesktop.opener.openUrl("https://other.example/")),
                              call("plugin:path|join", {paths: ["x".repeat(1 << 20)]})])
          .then(function (r) {
            try { TavrinDesktop.opener = 1; } catch (e) {}
            report({tag: "refused", results: first, after: after, member: r[0], big: r[1],
                    frozen: Object.isFrozen(TavrinDesktop.opener),
                    replaced: TavrinDesktop.opener === 1});
          });
        });
      });
    """ % json.dumps([[c, a or {}] for c, a, _ in calls]))
    app = h.start_app()
    window = app.window()
    page = h.wait_for_report("refused")
    for (command, _, expected), got in zip(calls, page["results"]):
        assert got == expected, (command, got, expected)
    assert page["after"] == {"ok": "0.2.0"}, page
    assert page["member"] == refusal("plugin:opener|open_url"), page
    assert page["big"] == {"err": "command call too large"}, page["big"]
    assert page["frozen"] and not page["replaced"], page
    assert app.running()
    assert window.title() == "Tavrin Trading"
    assert h.launches() == [], h.launches()


def test_calls_with_a_wrong_key_or_malformed_never_settle(h):
    quiet_updater(h)
    dashboard(h, """
      var handler = window.webkit.messageHandlers.tavrinShell;
      var states = {};
      function watch(name, message) {
        states[name] = "pending";
        handler.postMessage(message).then(function () { states[name] = "resolved"; },
                                          function () { states[name] = "rejected"; });
      }
      var version = {cmd: "plugin:app|version", args: {}};
      // A key of the right form, as an earlier launch would have had.
      watch("staleKey", JSON.stringify(Object.assign({key: "0123456789abcdef0123456789abcdef"}, version)));
      watch("noKey", JSON.stringify(version));
      watch("numberKey", JSON.stringify(Object.assign({key: 5}, version)));
      watch("notJson", "plugin:app|version");
      watch("notString", {key: "x", cmd: "plugin:app|version"});
      watch("refusedWithWrongKey", JSON.stringify({key: "k", cmd: "plugin:opener|open_url",
                                                   args: {url: "https://other.example/"}}));
      // A proper call made after them is answered; then give the others time.
      call("plugin:app|version").then(function (answer) {
        setTimeout(function () { report({tag: "states", states: states, answer: answer}); }, 3000);
      });
    """)
    app = h.start_app()
    app.window()
    page = h.wait_for_report("states")
    assert page["answer"] == {"ok": "0.2.0"}, page
    assert set(page["states"].values()) == {"pending"}, page["states"]
    assert h.launches() == []
    assert app.running()
    assert app.stderr.strip() == "", app.stderr


def test_other_origins_have_every_command_refused(h):
    host = h.host
    # Pages the window may show (the navigation policy keeps these hosts): the
    # same host on another port, and a dashboard page served sandboxed (its
    # origin is opaque), are refused everything; plain http of the dashboard
    # host is shown as https, which is the dashboard origin, as is https with
    # a query and a fragment.
    # (address navigated to, address shown, refused)
    rows = [(f"https://{host}:8443/probe?i=0", f"https://{host}:8443/probe?i=0", True),
            (f"https://{host}/sandboxed?i=1", f"https://{host}/sandboxed?i=1", True),
            (f"http://{host}/probe?i=2", f"https://{host}/probe?i=2", False),
            (f"https://{host}/probe?i=3&x=1#part", f"https://{host}/probe?i=3&x=1#part", False)]
    urls = [url for url, _, _ in rows]
    script = """
      var urls = %s, commands = %s;
      var i = Number(new URLSearchParams(location.search).get("i"));
      callAll(commands.map(function (c) { return [c, {}]; })).then(function (results) {
        report({tag: "probe", i: i, href: location.href, results: results});
        if (i + 1 < urls.length) location.href = urls[i + 1];
      });
    """ % (json.dumps(urls), json.dumps(ALL_PERMITTED))
    h.page("/probe", "<script>" + PAGE_JS + script + "</script>")
    h.page("/sandboxed", "<script>" + PAGE_JS + script + "</script>",
           headers={"Content-Security-Policy": "sandbox allow-scripts"})
    dashboard(h, "location.href = %s;" % json.dumps(urls[0]))
    app = h.start_app()
    app.window()
    for i, (_, shown, refused_all) in enumerate(rows):
        page = h.wait_for_report(lambda r, i=i: r.get("tag") == "probe" and r["i"] == i)
        assert page["href"] == shown, (page["href"], shown)
        refused = [c for c, r in zip(ALL_PERMITTED, page["results"]) if r == refusal(c)]
        if refused_all:
            assert refused == ALL_PERMITTED, (shown, [(c, r) for c, r in zip(ALL_PERMITTED, page["results"])
                                                      if r != refusal(c)][:5])
        else:
            assert refused == [], (shown, refused[:5])
    assert len(ALL_PERMITTED) == len(set(ALL_PERMITTED))


def expected_start_page(h):
    with open(os.path.join(REPO, "assets", "index.html"), encoding="utf-8") as f:
        return f.read().replace("@DASHBOARD_HOST@", h.host)


def test_local_origin_serves_the_start_page(h):
    fetch_js = """
      function get(path) {
        return fetch("tavrin://localhost" + path).then(function (r) {
          return r.text().then(function (t) {
            return {status: r.status, type: r.headers.get("content-type"), body: t};
          });
        }, function (e) { return {error: String(e)}; });
      }
    """
    dashboard(h, fetch_js + """
      Promise.all(["/", "/index.html", "/some/other/path?x=1#y", "/theme.css"].map(get))
        .then(function (r) {
          report({tag: "served", results: r});
          location.href = "https://%s:8443/elsewhere";
        });
    """ % h.host)
    # Another origin (the same host on another port) may not read it.
    h.page("/elsewhere", "<script>" + PAGE_JS + fetch_js +
           "Promise.all([get('/'), fetch('tavrin://localhost/', {mode: 'no-cors'}).then("
           "function (r) { return r.type; }, String)]).then(function (r) {"
           "  report({tag: 'elsewhere', result: r[0], opaque: r[1]}); });</script>")
    app = h.start_app()
    app.window()
    results = h.wait_for_report("served")["results"]
    expected = expected_start_page(h)
    for r in results:
        assert r.get("status") == 200 and r["body"] == expected, r
    assert [r["type"] for r in results] == ["text/html"] * 3 + ["text/css"], results
    assert f'"https://{h.host}/"' in expected
    # Reachable from there, but not readable: the allowed origin is the dashboard's.
    elsewhere = h.wait_for_report("elsewhere")
    assert "error" in elsewhere["result"] and elsewhere["opaque"] == "opaque", elsewhere


CLIPBOARD_JS = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")
"""


def page_text(h, window):
    """The text of the page on screen: select all, copy, read the clipboard."""
    window.click(5, 5)
    h.x("xdotool", "key", "ctrl+a")
    h.x("xdotool", "key", "ctrl+c")
    return h.x("/usr/bin/python3", "-c", CLIPBOARD_JS)


# The user follows a link from the dashboard to the local origin.
LINK_TO_START_PAGE = """
  window.addEventListener("pageshow", function () {
    report({tag: sessionStorage.getItem("left") ? "dashboard-again" : "dashboard"});
    sessionStorage.setItem("left", "1");
  });
"""
WHOLE_PAGE_LINK = ('<a id="go" href="tavrin://localhost/start" style="display:block;height:100vh">'
                   'start</a>')


def open_start_page_offline(h):
    # The sandbox has no default route, so the engine reports the network as down.
    h.start_wm()
    app = h.start_app()
    window = app.window()
    h.wait_for_report("dashboard")
    window.click(100, 100)
    h.wait_for(lambda: "Không có kết nối mạng." in page_text(h, window), timeout=30,
               message="the start page's offline text")
    text = page_text(h, window)
    assert "⚡ Tavrin Trading" in text and "Thử lại" in text, text
    assert "Đang kết nối…" not in text, text
    assert not h.requests("/"), "moved on while offline"
    return app, window


def test_start_page_moves_on_when_the_network_returns(h):
    dashboard(h, LINK_TO_START_PAGE, WHOLE_PAGE_LINK)
    # The user goes back from where the start page led.
    h.page("/", "<script>" + PAGE_JS + "report({tag: 'root', href: location.href});</script>"
           '<button onclick="history.back()" style="width:100vw;height:100vh">back</button>')
    app, window = open_start_page_offline(h)
    subprocess.run(["ip", "route", "add", "default", "dev", "tvr0"], check=True)
    root = h.wait_for_report("root")
    assert root["href"] == f"https://{h.host}/", root
    window.click(100, 100)
    # Back skips the start page (it replaced itself) and lands on the dashboard.
    h.wait_for_report("dashboard-again")
    assert len(h.requests("/")) == 1, h.requests("/")


def test_start_page_retry_button_while_offline(h):
    dashboard(h, LINK_TO_START_PAGE, WHOLE_PAGE_LINK)
    h.page("/", "<script>" + PAGE_JS + "report({tag: 'root', online: navigator.onLine});</script>")
    open_start_page_offline(h)
    h.x("xdotool", "key", "Tab", "Return")  # the button is the page's only control
    root = h.wait_for_report("root")
    assert root["online"] is False, root


def test_event_system(h):
    dashboard(h, """
      var api = TavrinDesktop, got = [], once = 0, done = 0;
      api.event.listen("tick", function (e) { got.push([e.event, e.payload]); })
        .then(function (unlisten) {
          return api.event.once("one", function () { once++; }).then(function () {
            return api.event.listen("done", function () { done++; });
          }).then(function () {
            return Promise.all([api.event.emit("tick", {n: 1}), api.event.emitTo("main", "tick", {n: 2}),
                                api.event.emitTo({label: "other"}, "tick", {n: 3}),
                                api.event.emit("one"), api.event.emit("one")]);
          }).then(function () { return unlisten(); })
            .then(function () { return api.event.emit("tick", {n: 4}); })
            // Events are delivered in order, so once "done" has arrived the
            // others have been delivered or never will be.
            .then(function () { return api.event.emit("done"); })
            .then(function () { return waitUntil(function () { return done > 0; }); })
            .then(function () {
              return Promise.all([call("plugin:event|listen", {event: "x"}),
                                  call("plugin:event|emit", {event: ""})]);
            })
            .then(function (errors) {
              report({tag: "events", got: got, once: once, errors: errors});
            });
        });
    """)
    app = h.start_app()
    app.window()
    page = h.wait_for_report("events")
    assert page["got"] == [["tick", {"n": 1}], ["tick", {"n": 2}]], page
    assert page["once"] == 1, page
    assert page["errors"] == [{"err": "missing argument `handler`"},
                              {"err": "argument `event` must not be empty"}], page


def test_main_thread_commands_answer_in_call_order(h):
    # Window queries, listener registrations and emits, none awaited before
    # the next is made: each answer must come back in the order of the calls,
    # and each emit must find the listener registered just before it.
    dashboard(h, """
      var api = TavrinDesktop, rounds = 20, answered = [], got = [], calls = [], n = 0;
      function track(promise) {
        var index = n++;
        calls.push(settle(promise).then(function (r) { answered.push(index); return r; }));
      }
      // listen's promise settles one step after its answer (it turns the
      // answer into the unlisten function); the other calls take that step
      // too, so that the order seen here is the order of the answers.
      function step(promise) { return promise.then(function (v) { return v; }); }
      for (var i = 0; i < rounds; i++) {
        (function (i) {
          track(step(api.invoke("plugin:window|title", {})));
          track(api.event.listen("round" + i, function (e) { got.push(e.payload); }));
          track(step(api.invoke("plugin:window|is_visible", {})));
          track(step(api.event.emit("round" + i, i)));
          track(step(api.invoke("plugin:webview|get_all_webviews", {})));
        })(i);
      }
      Promise.all(calls)
        .then(function () { return settle(waitUntil(function () { return got.length >= rounds; }, 3000)); })
        .then(function () { report({tag: "order", answered: answered, got: got, count: n}); });
    """)
    app = h.start_app()
    app.window()
    page = h.wait_for_report("order")
    assert page["answered"] == list(range(page["count"])), page["answered"]
    assert page["got"] == list(range(20)), page["got"]


def test_notification_facade(h):
    dashboard(h, """
      var n = TavrinDesktop.notification;
      Promise.all([settle(n.isPermissionGranted()), settle(n.requestPermission()),
                   settle(n.onAction(function () {}).then(function (l) { return l.unregister(); })),
                   settle(n.registerActionTypes([{id: "t", actions: [{id: "a", title: "A"}]}])),
                   waitUntil(function () { return window.Notification.permission === "granted"; })
                     .then(function () { return window.Notification.permission; })])
        .then(function (r) {
          report({tag: "facade", results: r, sendReturns: typeof n.sendNotification("hi"),
                  members: Object.keys(TavrinDesktop).sort()});
        });
    """)
    app = h.start_app()
    app.window()
    page = h.wait_for_report("facade")
    assert page["results"] == [{"ok": True}, {"ok": "granted"}, {"ok": None}, {"ok": None},
                               "granted"], page
    assert page["sendReturns"] == "undefined", page
    for member in ("invoke", "app", "event", "notification", "opener", "updater", "windowState"):
        assert member in page["members"], page["members"]


def test_image_resources(h):
    png = list(png_1x1((255, 0, 0)))
    dashboard(h, """
      var png = %s;
      call("plugin:image|new", {rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1}).then(function (a) {
        var rid = a.ok;
        return Promise.all([call("plugin:image|size", {rid: rid}), call("plugin:image|rgba", {rid: rid}),
                            call("plugin:image|from_bytes", {bytes: png}).then(function (b) {
                              return call("plugin:image|rgba", {rid: b.ok});
                            })])
          .then(function (r) {
            return call("plugin:resources|close", {rid: rid}).then(function (closed) {
              return Promise.all([call("plugin:image|size", {rid: rid}),
                                  call("plugin:resources|close", {rid: rid})]).then(function (after) {
                report({tag: "images", rid: rid, results: r, closed: closed, after: after});
              });
            });
          });
      });
    """ % json.dumps(png))
    app = h.start_app()
    app.window()
    page = h.wait_for_report("images")
    rid = page["rid"]
    assert isinstance(rid, int), page
    assert page["results"] == [{"ok": {"width": 2, "height": 1}}, {"ok": [1, 2, 3, 4, 5, 6, 7, 8]},
                               {"ok": [255, 0, 0, 255]}], page
    assert page["closed"] == {"ok": None}, page
    assert page["after"] == [{"err": f"resource id {rid} is not an image"},
                             {"err": f"resource id {rid} is invalid"}], page
