"""Keeping the window on the dashboard: what leaves it goes to the desktop's
handler exactly once, in its normalised form, and the window stays put."""

import html
import urllib.parse

ROW = 40  # each clickable element is a block of this height, stacked from the top

PAGE_JS = """
function report(obj) {
  obj.href = location.href;
  obj.token = window.pageToken;
  fetch("/__report", { method: "POST", keepalive: true, headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
// Changes whenever a new document loads, even at the same address.
window.pageToken = String(Math.random()) + ":" + String(Date.now());
var whereCount = 0;
window.addEventListener("load", function () { report({ tag: "ready" }); });
"""


def block(index, inner_tag, attributes, text):
    style = (f"position:absolute;left:0;top:{index * ROW}px;width:700px;height:{ROW - 8}px;"
             "display:block;margin:0;padding:0")
    attrs = "".join(f' {name}="{html.escape(value)}"' for name, value in attributes.items())
    return f'<{inner_tag} style="{style}"{attrs}>{html.escape(text)}</{inner_tag}>'


def page(elements, head="", extra=""):
    """A page of stacked elements; the last one reports where the window is."""
    where = block(len(elements), "button", {"id": "where",
                  "onclick": "report({tag: 'where', n: ++whereCount})"}, "where am I")
    return ("<!doctype html><html><head><meta charset='utf-8'>" + head + "<script>" + PAGE_JS +
            "</script></head><body style='margin:0'>" + "".join(elements) + where + extra +
            "</body></html>")


def center(index):
    return (20, index * ROW + (ROW - 8) // 2)


def start(h, html_text):
    h.page("/dashboard", html_text)
    h.start_wm()
    app = h.start_app()
    window = app.window()
    ready = h.wait_for_report("ready")
    return app, window, ready


def where(h, window, index, n):
    window.click(*center(index))
    return h.wait_for_report({"tag": "where", "n": n})


def assert_stayed(h, window, where_index, ready, n=1):
    here = where(h, window, where_index, n)
    assert (here["href"], here["token"]) == (ready["href"], ready["token"]), (ready, here)
    assert len(h.requests("/dashboard")) == 1, [r.target for r in h.requests()]


def click_each_and_expect_one_launch(h, window, cases):
    """Clicks case after case; each must start xdg-open once with the URL."""
    for index, (_, expected) in enumerate(cases):
        before = len(h.launches())
        window.click(*center(index))
        launches = h.wait_for_launches(before + 1)
        assert launches[before]["program"] == "xdg-open", launches[before]
        assert launches[before]["args"] == [expected], (expected, launches[before])


def test_links_leaving_the_dashboard_open_outside(h):
    host = h.host
    h.route("/go-download", status=302, headers={"Location": "/dl/tavrin-trading.AppImage"})
    # (href as written in the page, what the desktop's handler receives)
    cases = [
        ("HTTPS://Other.Example:443/tin tuc?ma=VNM#gia", "https://other.example/tin%20tuc?ma=VNM#gia"),
        ("/dl/report.pdf", f"https://{host}/dl/report.pdf"),
        ("/go-download", f"https://{host}/dl/tavrin-trading.AppImage"),  # a redirect into /dl/
        ("mailto:hotro@tavrin.example?subject=H%E1%BB%97", "mailto:hotro@tavrin.example?subject=H%E1%BB%97"),
        ("tg://resolve?domain=tavrin_support", "tg://resolve?domain=tavrin_support"),
        ("tel:+84-28-3822-0000", "tel:+84-28-3822-0000"),  # the dialer, not an error page
        # A page must not make the mail program attach the user's files.
        ("mailto:?attach=/etc/passwd&subject=X&Attachment=%2Fhome", "mailto:?subject=X"),
        # Nor through separators and fragments that mail programs also read.
        ("mailto:a@b.test?subject=ok&amp;attach=/etc/passwd", "mailto:a@b.test?subject=ok"),
        ("mailto:a@b.test#?attach=/etc/passwd", "mailto:a@b.test"),
        (f"https://sub.{host}/dashboard", f"https://sub.{host}/dashboard"),
        (f"https://{host}./dashboard", f"https://{host}./dashboard"),
        ("http://127.0.0.1/dashboard", "http://127.0.0.1/dashboard"),
        # Local web pages too: the window has no address bar to tell them apart.
        ("http://localhost/signin", "http://localhost/signin"),
    ]
    links = [block(i, "a", {"href": href}, href) for i, (href, _) in enumerate(cases)]
    app, window, ready = start(h, page(links))

    click_each_and_expect_one_launch(h, window, cases)

    assert_stayed(h, window, len(cases), ready)
    assert [c["args"] for c in h.launches()] == [[url] for _, url in cases], h.launches()
    for path in ("/dl/report.pdf", "/dl/tavrin-trading.AppImage"):
        assert not h.requests(path), f"the window fetched the download {path}"
    for name in ("other.example", f"sub.{host}", "127.0.0.1", "localhost"):
        assert not h.requests(host=name), f"the window loaded from {name}"
    assert "Launcher" not in app.stderr, app.stderr


def test_script_and_form_navigations_open_outside(h):
    cases = [
        ("location.href = 'https://other.example/a?b=1'", "https://other.example/a?b=1"),
        ("location.assign('https://WWW.other.example/x/../y')", "https://www.other.example/y"),
        ("document.getElementById('search').submit()", "https://other.example/search?q=a+b%26c"),
        ("location.replace('/dl/update.json')", f"https://{h.host}/dl/update.json"),
        ("location.href = 'https://localhost:8443/signin'", "https://localhost:8443/signin"),
    ]
    buttons = [block(i, "button", {"onclick": code}, code) for i, (code, _) in enumerate(cases)]
    form = ('<form id="search" action="https://other.example/search" method="get">'
            '<input type="hidden" name="q" value="a b&amp;c"></form>')
    app, window, ready = start(h, page(buttons, extra=form))

    click_each_and_expect_one_launch(h, window, cases)

    assert_stayed(h, window, len(cases), ready)
    assert len(h.launches()) == len(cases), h.launches()
    assert not h.requests(host="localhost")


def test_frame_from_another_host_opens_outside(h):
    frame_page = ("<!doctype html><script>fetch('https://%s/__report', {method: 'POST', body: "
                  "JSON.stringify({tag: 'frame', host: location.host})})</script>" % h.host)
    h.page("/frame", frame_page)
    frames = ('<iframe src="/frame" style="position:absolute;top:200px"></iframe>'
              '<iframe src="https://other.example/frame?from=dashboard" '
              'style="position:absolute;top:400px"></iframe>')
    app, window, ready = start(h, page([], extra=frames))

    # The dashboard's own frame loads; the foreign one goes to the browser.
    frames_seen = h.wait_for(lambda: [r["host"] for r in h.reports() if r.get("tag") == "frame"])
    assert frames_seen == [h.host], frames_seen
    launches = h.wait_for_launches(1)
    assert [c["args"] for c in launches] == [["https://other.example/frame?from=dashboard"]], launches
    assert_stayed(h, window, 0, ready)
    assert len(h.launches()) == 1, h.launches()
    assert not h.requests(host="other.example")


def test_clicks_asking_for_a_new_window_open_in_this_one(h):
    # Ctrl or Shift, a "_blank" target given by the base element, or one inside
    # a shadow tree: there is no second window, so the one window follows the
    # link, and what leaves the dashboard still goes to the desktop.
    shadow_js = """
    customElements.define("link-card", class extends HTMLElement {
      connectedCallback() {
        var a = document.createElement("a");
        a.href = this.getAttribute("to");
        a.target = "_blank";
        a.textContent = "shadow link";
        a.style = "display:block;height:32px";
        this.attachShadow({mode: "open"}).appendChild(a);
      }
    });
    """

    def render(request):
        base = '<base target="_blank">' if request.path.startswith("/dashboard/based") else ""
        links = [
            block(0, "a", {"href": "/dashboard/ctrl"}, "ctrl"),
            block(1, "a", {"href": "/dashboard/based"}, "shift"),
            block(2, "a", {"href": "/dashboard/based-plain"}, "plain"),
            block(3, "link-card", {"to": "/dashboard/shadow"}, ""),
            block(4, "a", {"href": "https://other.example/news"}, "ctrl external"),
        ]
        return page(links, head=base + "<script>" + shadow_js + "</script>")

    h.route("/dashboard", handler=render, prefix=True)
    h.start_wm()
    app = h.start_app()
    window = app.window()
    h.wait_for_report(lambda r: r.get("tag") == "ready" and r["href"].endswith("/dashboard"))

    # (row clicked, modifiers, page the window shows next)
    steps = [
        (0, ("ctrl",), "/dashboard/ctrl"),
        (1, ("shift",), "/dashboard/based"),
        (2, (), "/dashboard/based-plain"),   # the base element's "_blank"
        (3, (), "/dashboard/shadow"),
    ]
    for row, modifiers, path in steps:
        window.click(*center(row), modifiers=modifiers)
        landed = h.wait_for_report(lambda r: r.get("tag") == "ready")
        assert landed["href"] == h.url(path), (row, modifiers, landed)

    window.click(*center(4), modifiers=("ctrl",))
    assert [c["args"] for c in h.wait_for_launches(1)] == [["https://other.example/news"]]
    here = where(h, window, 5, 1)
    assert here["href"] == h.url("/dashboard/shadow"), here
    assert len(h.window_ids(pid=app.pid)) == 1
    assert len(h.launches()) == 1, h.launches()


def test_window_stays_when_launchers_fail(h):
    target = "https://other.example/tin-tuc"
    # Hidden before the start, so the system's own copies are not found either.
    for program in ("xdg-open", "gio", "gnome-open", "kde-open6", "kde-open5", "kde-open"):
        h.remove_program(program)
    app, window, ready = start(h, page([block(0, "a", {"href": target}, "out")]))

    # Nothing installed: nothing opens, nothing is shown, the window stays.
    window.click(*center(0))
    assert_stayed(h, window, 1, ready)
    assert not h.launches(), h.launches()
    assert len(h.window_ids(pid=app.pid)) == 1
    assert app.running() and "Launcher" not in app.stderr, app.stderr

    # The first launcher fails: the next one gets its own arguments.
    h.fake_program("xdg-open", exit_code=1)
    h.fake_program("gio")
    window.click(*center(0))
    launches = h.wait_for_launches(2)
    assert [(c["program"], c["args"]) for c in launches] == [
        ("xdg-open", [target]), ("gio", ["open", target])], launches
    assert_stayed(h, window, 1, ready, n=2)
    assert not h.requests(host="other.example")


def test_schemes_the_window_cannot_show_are_dropped(h):
    # Shares, remote files, page sources and unknown schemes would only reach
    # the desktop's handlers (which mount shares and start programs): clicked
    # or in hidden frames, nothing launches and the window stays on its page.
    targets = ["smb://other.example/dl/x.desktop", "sftp://other.example/dl/run.sh",
               "foo:bar", f"view-source:https://{h.host}/dashboard",
               "ftp://other.example/dl/a", "file:///etc/passwd"]
    links = [block(i, "a", {"href": t}, t) for i, t in enumerate(targets)]
    frames = "".join(f'<iframe src="{html.escape(t)}" style="display:none"></iframe>' for t in targets)
    app, window, ready = start(h, page(links, extra=frames))

    for index in range(len(targets)):
        window.click(*center(index))
        assert_stayed(h, window, len(targets), ready, n=index + 1)
    assert h.launches() == [], h.launches()
    assert app.running()


def test_plain_http_of_the_dashboard_host_is_shown_over_https(h):
    # (what the page does, where the window lands; None: it stays)
    cases = [
        ("location.href = 'http://%s/dashboard/orders?tab=open#row'" % h.host,
         h.url("/dashboard/orders") + "?tab=open#row"),
        ("location.href = '/go-plain'", h.url("/dashboard/orders") + "?via=redirect"),
        # A port or user information is not upgraded: never sent as plain http.
        ("location.href = 'http://%s:8443/dashboard/orders?tab=2'" % h.host, None),
        ("location.href = 'http://trader@%s/dashboard/orders?tab=3'" % h.host, None),
    ]
    h.route("/go-plain", status=302,
            headers={"Location": "http://%s/dashboard/orders?via=redirect" % h.host})

    def render(request):
        buttons = [block(i, "button", {"onclick": code}, code) for i, (code, _) in enumerate(cases)]
        return page(buttons)

    h.route("/dashboard", handler=render, prefix=True)
    h.start_wm()
    app = h.start_app()
    window = app.window()
    ready = h.wait_for_report("ready")
    whereabouts = 0
    for index, (_, expected) in enumerate(cases):
        window.click(*center(index))
        if expected is None:
            whereabouts += 1
            here = where(h, window, len(cases), whereabouts)
            assert (here["href"], here["token"]) == (ready["href"], ready["token"]), (index, here)
            continue
        ready = h.wait_for_report(lambda r: r.get("tag") == "ready")
        assert ready["href"] == expected, (index, ready)
        whereabouts = 0
    assert [r.target for r in h.requests() if r.scheme == "http"] == [], \
        "the window fetched plain http"
    assert not [r.target for r in h.requests() if r.port == 8443], "the window loaded the ported address"
    assert h.launches() == [], h.launches()


def test_frames_cannot_move_the_window_over_plain_http(h):
    # Frames navigating themselves to plain http of the dashboard host: only
    # the window's own navigations are shown over https; a frame's is refused
    # and the frame stays where it was.
    # Each frame moves once the dashboard has loaded, then says where it is.
    frame_js = ("addEventListener('message', function () { location.href = 'http://%s/moved?from=' + KIND;"
                " setTimeout(function () { fetch('https://%s/__report', {method: 'POST', body: "
                "JSON.stringify({tag: 'stayed', kind: KIND})}); }, 1500); });") % (h.host, h.host)
    h.page("/frame", "<!doctype html><script>var KIND = 'same-origin';" + frame_js + "</script>")

    def script(kind):
        return "<script>var KIND = '%s';%s</script>" % (kind, frame_js)

    frames = ('<div style="position:absolute;top:200px">'
              '<iframe sandbox="allow-scripts" srcdoc="%s"></iframe>'
              '<iframe src="data:text/html,%s"></iframe>'
              '<iframe src="/frame"></iframe></div>'
              '<script>addEventListener("load", function () { for (var i = 0; i < frames.length; i++)'
              ' frames[i].postMessage("go", "*"); });</script>') % (
        html.escape(script("sandboxed")), html.escape(urllib.parse.quote(script("data"))))
    app, window, ready = start(h, page([], extra=frames))

    kinds = {"sandboxed", "data", "same-origin"}
    h.wait_for(lambda: {r["kind"] for r in h.reports() if r.get("tag") == "stayed"} == kinds
               or h.requests("/moved"), timeout=30, message="the frames' reports")
    assert not h.requests("/moved"), [(r.scheme, r.target) for r in h.requests("/moved")]
    assert_stayed(h, window, 0, ready)
    assert h.launches() == [], h.launches()


def test_hidden_frames_launch_at_most_five_times(h):
    # Thirty hidden frames on other hosts (and mail links) try to open the
    # desktop's handlers without the user; five go in any ten seconds. A
    # click of the user still goes.
    frames = "".join(f'<iframe src="https://other.example/f{i}" style="display:none"></iframe>'
                     for i in range(25))
    frames += "".join(f'<iframe src="mailto:a{i}@other.example" style="display:none"></iframe>'
                      for i in range(5))
    out = block(0, "a", {"href": "https://other.example/clicked"}, "out")
    # Each launcher keeps running past its watch, as a browser does.
    h.fake_program("xdg-open", delay=1.0)
    app, window, ready = start(h, page([out], extra=frames))
    h.wait_for_launches(5)
    window.click(*center(0))
    launches = h.wait_for_launches(6)
    assert launches[-1]["args"] == ["https://other.example/clicked"], launches
    here = where(h, window, 1, 1)
    assert (here["href"], here["token"]) == (ready["href"], ready["token"]), here
    assert len(h.launches()) == 6, h.launches()
    assert all(c["program"] == "xdg-open" for c in h.launches()), h.launches()
