"""The trader's network is not always there: a failed load shows the
offline page instead of the engine's error, and the window comes back by
itself on the address that failed, with the session and the page API intact."""

import time

# #0f1115, the offline page's background; the dashboard pages here are white.
OFFLINE_BACKGROUND = (0x0f, 0x11, 0x15)

# Every load reports where it is, what it kept and whether the page API
# answers. The first visit leaves a cookie and a stored value behind; "n"
# moves on to the orders page.
PAGE = """<!doctype html><html><body style="background:#fff"><p>quotes</p><script>
if (!localStorage.getItem("kept")) localStorage.setItem("kept", "yes");
if (document.cookie.indexOf("session=") < 0) document.cookie = "session=abc; Max-Age=3600; Secure";
addEventListener("keydown", function (e) { if (e.key === "n") location.href = "/dashboard/orders?id=5#row"; });
TavrinDesktop.app.getVersion().then(function (v) { return v; }, function (e) { return "error: " + e; })
  .then(function (version) {
    fetch("/__report", {method: "POST", body: JSON.stringify({tag: "loaded", href: location.href,
        version: version, cookie: document.cookie, kept: localStorage.getItem("kept")})});
  });
</script></body></html>"""


def offline_share(h, window):
    """The share of the window that has the offline page's background."""
    image = h.capture(window)
    step = 16
    samples = len(range(0, image.height, step)) * len(range(0, image.width, step))
    return image.count(OFFLINE_BACKGROUND, step=step) / samples


def shows_offline_page(h, window):
    return offline_share(h, window) > 0.9


def wait_offline(h, window, timeout=10):
    h.wait_for(lambda: shows_offline_page(h, window), timeout=timeout, interval=0.1,
               message="the offline page")


def stays_offline(h, window, seconds):
    """Samples the window for `seconds`: it must show the offline page each
    time, never the engine's own error page."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        share = offline_share(h, window)
        assert share > 0.9, f"the window left the offline page ({share:.2f} of it dark)"


def start_offline(h):
    """The program started while the network is down, on its offline page."""
    h.page("/dashboard", PAGE)
    h.network_down()
    app = h.start_app()
    window = app.window(timeout=60)
    wait_offline(h, window)
    return app, window


def press(h, window, *keys):
    window.activate()
    h.x("xdotool", "key", "--clearmodifiers", *keys)


def test_started_offline_the_dashboard_comes_back_by_itself(h):
    app, window = start_offline(h)
    stays_offline(h, window, 3)  # a retry after 2 s fails the same way

    h.network_up()
    back = time.monotonic()
    report = h.wait_for_report("loaded", timeout=10)
    print(f"dashboard back {time.monotonic() - back:.2f} s after the network")
    assert report["href"] == h.url("/dashboard") and report["version"] == "0.2.0", report
    assert app.running()


def test_a_navigation_that_fails_mid_session_comes_back_on_its_address(h):
    h.page("/dashboard", PAGE)
    h.page("/dashboard/orders", PAGE)
    h.start_wm()
    app = h.start_app()
    window = app.window(timeout=60)
    first = h.wait_for_report("loaded")
    assert first["kept"] == "yes" and "session=abc" in first["cookie"], first

    h.network_down()
    press(h, window, "n")
    wait_offline(h, window)
    h.network_up()
    report = h.wait_for_report("loaded", timeout=10)
    # The address that failed, not the site root; the session and the
    # page's storage survived; the page API answers on the page that came back.
    assert report["href"] == h.url("/dashboard/orders?id=5#row"), report
    assert report["kept"] == "yes" and "session=abc" in report["cookie"], report
    assert report["version"] == "0.2.0", report
    assert [r.target for r in h.requests("/dashboard/orders")] == ["/dashboard/orders?id=5"]


def test_gateway_errors_end_on_the_dashboard(h):
    answers = []

    def deploying(request):
        answers.append(request)
        return (503, "<h1>deploying</h1>") if len(answers) <= 3 else PAGE

    h.route("/dashboard", handler=deploying)
    app = h.start_app()
    window = app.window(timeout=60)
    wait_offline(h, window)
    # 2 s, 4 s and 8 s later: two more 503s, then the dashboard.
    report = h.wait_for_report("loaded", timeout=40)
    assert report["href"] == h.url("/dashboard"), report
    assert len(answers) == 4, [r.time for r in answers]


def test_an_untrusted_certificate_is_never_accepted(h):
    # The dashboard host on the port whose certificate nothing trusts, as a
    # captive portal would answer for it.
    untrusted = h.url("/dashboard/orders", port=9443)
    h.page("/dashboard", f"<body style='background:#fff'><script>location.href = {untrusted!r};</script>")
    h.page("/dashboard/orders", PAGE)
    app = h.start_app()
    window = app.window(timeout=60)
    wait_offline(h, window)
    stays_offline(h, window, 4)  # and the retries fail the same way
    assert not [r for r in h.requests("/dashboard/orders") if r.port == 9443], "the page was fetched"
    assert not h.reports()


def test_reload_keys(h):
    h.page("/dashboard", PAGE)
    h.start_wm()
    app = h.start_app()
    window = app.window(timeout=60)
    h.wait_for_report("loaded")
    for count, keys in ((2, ("F5",)), (3, ("ctrl+r",)), (4, ("ctrl+shift+r",))):
        press(h, window, *keys)
        h.wait_for_report("loaded")
        assert len(h.requests("/dashboard")) == count, keys
    # Only the last one went past the cache.
    last = h.requests("/dashboard")[-1]
    assert "no-cache" in (last.headers.get("Cache-Control") or "") + (last.headers.get("Pragma") or ""), last.headers


def let_the_pause_grow(h, seconds):
    """Failed tries leave nothing to wait for but time: after `seconds`
    offline, the next try is far off (2, 4, 8, 16 s ... between tries)."""
    start = time.monotonic()
    h.wait_for(lambda: time.monotonic() > start + seconds, timeout=seconds + 5, interval=0.5)


def test_the_network_monitor_brings_the_retry_forward_once(h):
    app, window = start_offline(h)
    let_the_pause_grow(h, 15)  # tries at 0, 2, 6 and 14 s: the next one at 30 s
    h.network_up()  # several address, link and route changes: one burst
    back = time.monotonic()
    h.wait_for_report("loaded", timeout=8)
    print(f"dashboard back {time.monotonic() - back:.2f} s after the network")
    # The burst of monitor signals became one try.
    h.wait_for(lambda: time.monotonic() > back + 3, timeout=10)
    assert len(h.requests("/dashboard")) == 1, [r.time for r in h.requests("/dashboard")]


def test_waking_from_suspend_tries_again_at_once(h):
    h.page("/dashboard", PAGE)
    h.page("/dashboard/orders", PAGE)
    h.start_system_bus()
    h.start_wm()
    app = h.start_app()
    window = app.window(timeout=60)
    h.wait_for_report("loaded")
    h.network_down()
    press(h, window, "n")  # a navigation while the host is away
    wait_offline(h, window)
    let_the_pause_grow(h, 15)
    # The host is back, but without a default route the monitor says nothing.
    h.network_up(default_route=False)
    h.resume_from_sleep(spoofed=True)  # from a peer that is not logind: ignored
    let_the_pause_grow(h, 2)
    assert not h.requests("/dashboard/orders"), "a spoofed wake-up was obeyed"
    h.resume_from_sleep()
    report = h.wait_for_report("loaded", timeout=8)
    assert report["href"] == h.url("/dashboard/orders?id=5#row"), report
