"""The shell foundation seen from outside: the window, the page scripts, the
web data directory and the start-up failures."""

import email.utils
import os
import shutil
import signal
import time

PRODUCT_NAME = "Tavrin Trading"
GTK_INIT_FAILED = "Failed to initialize gtk backend!"
SETUP_FAILED = "Failed to setup app: error encountered during setup hook: "

REPORT_JS = """
function report(obj) {
  fetch("/__report", { method: "POST", keepalive: true, headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
"""

# What the page's very first script can see of the shell.
PROBE_JS = """
function probe(tag) {
  var api = window.TavrinDesktop;
  var N = window.Notification;
  return {
    tag: tag,
    desktop: window.__tavrinDesktop === true,
    api: typeof api,
    invoke: api ? typeof api.invoke : "none",
    integration: window.__tavrinApp === true,
    rootClass: document.documentElement.classList.contains("tavrin-app"),
    notification: typeof N,
    notificationNative: typeof N === "function" && /\\[native code\\]/.test(Function.prototype.toString.call(N)),
    notificationName: typeof N === "function" ? N.name : "",
    earlierScripts: document.scripts.length
  };
}
"""


def loaded_page(tag, first_script="", body=""):
    return ("<!doctype html><html><head><script>" + REPORT_JS + PROBE_JS + first_script +
            "</script></head><body>" + body +
            "<script>window.addEventListener('load', function () { report({tag: '" + tag +
            "-loaded'}); });</script></body></html>")


def start_and_load(h, **kwargs):
    app = h.start_app(**kwargs)
    window = app.window()
    h.wait_for_report("dashboard-loaded")
    return app, window


def test_title(h):
    h.start_wm()
    app, window = start_and_load(h)
    # The dashboard's own document title must not leak into the window title.
    assert h.reports()[0]["title"] != PRODUCT_NAME
    assert window.title() == PRODUCT_NAME, window.title()
    assert "Tavrin Trading" in window.property("WM_NAME"), window.property("WM_NAME")


def test_first_start_size(h):
    h.start_wm()
    assert not os.path.exists(h.data_dir)
    app = h.start_app()
    window = app.window()
    page = h.wait_for_report("dashboard-loaded")
    assert window.size() == (1440, 900), window.size()
    assert (page["innerWidth"], page["innerHeight"], page["devicePixelRatio"]) == (1440, 900, 1), page
    assert window.normal_hints().get("min") == (820, 560), window.normal_hints()


def test_minimum_size(h):
    h.start_wm()
    app, window = start_and_load(h)
    # (asked for, expected): the window manager grants what is above the minimum
    # and clamps what is below it, per dimension.
    cases = [
        ((400, 300), (820, 560)),
        ((1000, 700), (1000, 700)),
        ((600, 800), (820, 800)),
        ((1200, 200), (1200, 560)),
        ((820, 560), (820, 560)),
    ]
    for asked, expected in cases:
        window.resize(*asked)
        try:
            h.wait_for(lambda: window.size() == expected, 10)
        except TimeoutError:
            raise AssertionError(f"asked for {asked}: got {window.size()}, expected {expected}") from None
        # Nothing shrinks it later either.
        assert window.size()[0] >= 820 and window.size()[1] >= 560


def test_window_icon(h):
    app = h.start_app()
    window = app.window()
    icons = window.icons()
    sizes = [(w, ht) for w, ht, _ in icons]
    assert (32, 32) in sizes, sizes
    pixels = next(p for w, ht, p in icons if (w, ht) == (32, 32))
    opaque = [p for p in pixels if p >> 24 > 0]
    assert opaque, "the 32x32 icon is fully transparent"
    assert len({p & 0xFFFFFF for p in opaque}) > 1, "the 32x32 icon is one flat colour"


def test_page_scripts_run_before_the_page(h):
    h.page("/dashboard", loaded_page(
        "top", "report(probe('top'));",
        '<iframe src="/frame"></iframe>'))
    frame = ("<!doctype html><script>" + PROBE_JS + """
      fetch("https://%s/__report", {method: "POST", body: JSON.stringify(probe("frame:" + location.host))});
      </script>""" % h.host)
    h.page("/frame", frame)
    app = h.start_app()
    top = h.wait_for_report("top")
    assert top["earlierScripts"] == 1, top  # the probe really is the page's first script
    assert top["desktop"] is True, top
    assert (top["api"], top["invoke"]) == ("object", "function"), top
    assert top["integration"] is True and top["rootClass"] is True, top
    # A frame of the dashboard itself: same host, same origin, none of the scripts.
    frame_seen = h.wait_for_report("frame:" + h.host)
    assert frame_seen["desktop"] is False, frame_seen
    assert (frame_seen["api"], frame_seen["invoke"]) == ("undefined", "none"), frame_seen
    assert frame_seen["integration"] is False and frame_seen["rootClass"] is False, frame_seen


def test_notification_replaced_before_the_page(h):
    h.page("/dashboard", loaded_page("top", "report(probe('top'));", '<iframe src="/frame"></iframe>'))
    h.page("/frame", "<!doctype html><script>" + REPORT_JS + PROBE_JS + "report(probe('frame'));</script>")
    h.start_app()
    top = h.wait_for_report("top")
    frame = h.wait_for_report("frame")
    # The frame shows what the engine itself provides; the top frame must see
    # the shell's constructor in its place.
    assert frame["notification"] == "function" and frame["notificationNative"] is True, frame
    assert top["notification"] == "function", top
    assert top["notificationNative"] is False, top


def test_page_scripts_run_again_after_navigation(h):
    # The first page moves on by itself once loaded, as the dashboard does when
    # it changes pages with a full load.
    h.page("/dashboard", loaded_page(
        "first", "window.firstPageMarker = true; report(probe('first'));"
                 "window.addEventListener('load', function () {"
                 "  setTimeout(function () { location.assign('/dashboard/second'); }, 0); });"))
    h.page("/dashboard/second", loaded_page(
        "second", "var seen = probe('second'); seen.marker = window.firstPageMarker === true;"
                  "report(seen);"))
    h.start_app()
    first = h.wait_for_report("first")
    second = h.wait_for_report("second")
    assert first["desktop"] is True and first["integration"] is True, first
    assert second["marker"] is False, "the second page is not a new document"
    assert second["earlierScripts"] == 1, second
    for key in ("desktop", "integration", "rootClass"):
        assert second[key] is True, second
    assert (second["api"], second["invoke"]) == ("object", "function"), second
    # The page integration script comes last, so its constructor is the one
    # that the page sees, on every page.
    assert first["notificationName"] == second["notificationName"] == "TavrinNotification", (first, second)
    assert len(h.requests("/dashboard/second")) == 1


def test_persistent_cookie_survives_restart(h):
    expires = email.utils.formatdate(time.time() + 86400, usegmt=True)
    h.route("/dashboard", handler=lambda request: (200, loaded_page("dash"), [
        ("Set-Cookie", "kept=max-age; Max-Age=86400; Path=/; Secure; HttpOnly"),
        ("Set-Cookie", f"dated=expires; Expires={expires}; Path=/; Secure"),
        ("Set-Cookie", "session=only; Path=/; Secure"),
    ]))
    h.start_wm()
    cookie_file = os.path.join(h.data_dir, "cookies")

    def run_once(visit):
        app = h.start_app()
        window = app.window()
        h.wait_for_report("dash-loaded")
        request = h.wait_for_request("/dashboard", count=visit)
        window.close()
        assert app.wait_exit() == 0, app.stderr
        return request

    first = run_once(1)
    assert first.headers.get("Cookie") is None, first.headers.get("Cookie")
    with open(cookie_file) as f:
        stored = f.read()
    assert "kept" in stored and "dated" in stored, stored

    second = run_once(2)
    assert second.cookie("kept") == "max-age", second.headers.get("Cookie")
    assert second.cookie("dated") == "expires", second.headers.get("Cookie")
    assert second.cookie("session") is None, second.headers.get("Cookie")

    os.remove(cookie_file)
    third = run_once(3)
    assert third.headers.get("Cookie") is None, third.headers.get("Cookie")


def test_closing_the_window_ends_the_process(h):
    h.start_wm()

    def close_request(window):
        window.close()

    def alt_f4(window):
        # A synthetic key press now and then misses the window manager's
        # binding under Xvfb; only what follows a delivered close is tested.
        for _ in range(3):
            window.activate()
            h.x("xdotool", "key", "alt+F4")
            try:
                h.wait_for(lambda: window.id not in h.window_ids(visible=False), 5)
                return
            except TimeoutError:
                continue

    for how in (close_request, alt_f4):
        app, window = start_and_load(h)
        how(window)
        status = app.wait_exit(20)
        assert status == 0, f"{how.__name__}: exit status {status}\n{app.stderr}"
        assert not h.window_ids(pid=app.pid, visible=False), how.__name__


def test_no_display_aborts(h):
    h.start_display()
    for env in ({"DISPLAY": None}, {"DISPLAY": ":77"}, {"DISPLAY": "nowhere.invalid:0"}):
        app = h.start_app(env=env)
        status = app.wait_exit(30)
        assert status == -signal.SIGABRT, f"{env}: exit status {status}\n{app.stderr}"
        assert GTK_INIT_FAILED in app.stderr, f"{env}: {app.stderr}"
        assert not os.path.exists(h.data_dir), env
    assert not h.requests(), "nothing may be fetched without a display"


def test_data_directory_that_cannot_be_created_aborts(h):
    blocker = os.path.join(h.tmp, "plain-file")
    with open(blocker, "w") as f:
        f.write("not a directory\n")
    app = h.start_app(env={"XDG_DATA_HOME": os.path.join(blocker, "share")})
    status = app.wait_exit(30)
    assert status == -signal.SIGABRT, f"exit status {status}\n{app.stderr}"
    assert SETUP_FAILED in app.stderr, app.stderr
    assert not h.window_ids(pid=app.pid, visible=False)
    assert not h.requests("/dashboard")


def test_data_directory_location(h):
    h.route("/dashboard", handler=lambda request: (200, loaded_page("dash"), [
        ("Set-Cookie", "kept=1; Max-Age=86400; Path=/; Secure")]))
    elsewhere = os.path.join(h.tmp, "elsewhere", "share")
    work = os.path.join(h.tmp, "work")
    os.makedirs(work)
    fallback = h.data_dir  # ~/.local/share/<app id>
    # (XDG_DATA_HOME, where the data directory must appear)
    cases = [
        (elsewhere, os.path.join(elsewhere, h.app_id)),
        ("relative/share", fallback),
        ("", fallback),
    ]
    for value, expected in cases:
        app = h.start_app(env={"XDG_DATA_HOME": value}, cwd=work)
        app.window()
        h.wait_for_report("dash-loaded")
        cookies = os.path.join(expected, "cookies")
        h.wait_for(lambda: os.path.exists(cookies) and "kept" in open(cookies).read(), 20,
                   message=f"{cookies} for XDG_DATA_HOME={value!r}")
        app.stop()
        assert not os.path.exists(os.path.join(work, "relative")), value
        for other in {os.path.join(elsewhere, h.app_id), fallback} - {expected}:
            assert not os.path.exists(other), f"XDG_DATA_HOME={value!r} also created {other}"
        for path in (os.path.join(elsewhere, h.app_id), fallback):
            shutil.rmtree(path, ignore_errors=True)
