"""The page integration script in the real window: blank-target and external
links, window.open, the Notification constructor's permission, and the release
listing that the desktop fetches once per run and never acts on."""

import html
import json

ROW = 40

PAGE_JS = """
function report(obj) {
  obj.href = location.href;
  fetch("https://%(host)s/__report", { method: "POST", keepalive: true, mode: "cors",
        headers: { "Content-Type": "text/plain" }, body: JSON.stringify(obj) }).catch(function () {});
}
function waitUntil(test, ms) {
  var end = Date.now() + (ms || 10000);
  return new Promise(function (resolve, reject) {
    (function poll() {
      if (test()) return resolve(true);
      if (Date.now() > end) return reject("timed out");
      setTimeout(poll, 20);
    })();
  });
}
window.confirm = function (message) { report({tag: "confirm", message: message}); return false; };
window.addEventListener("load", function () { report({tag: "ready"}); });
"""


def block(index, tag, attributes, text):
    style = (f"position:absolute;left:0;top:{index * ROW}px;width:700px;height:{ROW - 8}px;"
             "display:block;margin:0;padding:0")
    attrs = "".join(f' {name}="{html.escape(value)}"' for name, value in attributes.items())
    return f'<{tag} style="{style}"{attrs}>{html.escape(text)}</{tag}>'


def page(h, elements="", script=""):
    return ("<!doctype html><html><head><meta charset='utf-8'><script>" +
            PAGE_JS % {"host": h.host} + "</script></head><body style='margin:0'>" +
            "".join(elements) + "<script>" + script + "</script></body></html>")


def center(index):
    return (20, index * ROW + (ROW - 8) // 2)


def quiet(h):
    h.route("/dl/update.json", status=204)


def test_blank_and_external_links(h):
    quiet(h)
    links = [
        block(0, "a", {"href": "https://other.example/news", "target": "_blank"}, "external blank"),
        # The link's own listener stops the click; the capture-phase listener
        # has already seen it.
        block(1, "a", {"href": "https://other.example/stopped",
                       "onclick": "event.stopPropagation()"}, "external, stopped"),
        block(2, "button", {"onclick": "report({tag: 'where'})"}, "where"),
        block(3, "a", {"href": "/dashboard/orders", "target": "_blank"}, "dashboard blank"),
    ]
    h.page("/dashboard", page(h, links))
    h.page("/dashboard/orders", page(h))
    h.start_wm()
    app = h.start_app()
    window = app.window()
    h.wait_for_report("ready")

    window.click(*center(0))
    assert h.wait_for_launches(1)[0]["args"] == ["https://other.example/news"]
    window.click(*center(1))
    assert [l["args"] for l in h.wait_for_launches(2)] == [["https://other.example/news"],
                                                          ["https://other.example/stopped"]]
    window.click(*center(2))
    assert h.wait_for_report("where")["href"] == h.url("/dashboard")

    window.click(*center(3))
    assert h.wait_for_report("ready")["href"] == h.url("/dashboard/orders")
    assert len(h.window_ids(pid=app.pid)) == 1
    assert len(h.launches()) == 2, h.launches()
    assert not h.requests(host="other.example")


def test_window_open_navigates_the_one_window(h):
    quiet(h)
    buttons = [
        block(0, "button", {"onclick": "report({tag: 'opened', result: window.open("
                                       "'https://other.example/popup', 'x', 'width=200') === null})"},
              "external"),
        block(1, "button", {"onclick": "report({tag: 'opened', result: window.open('/dashboard/orders?from=open') === null})"},
              "relative"),
    ]
    script = """
      report({tag: "empty", results: [window.open(), window.open(""), window.open(null),
                                      window.open(undefined, "_blank")]});
    """
    h.page("/dashboard", page(h, buttons, script))
    h.page("/dashboard/orders", page(h))
    h.start_wm()
    app = h.start_app()
    window = app.window()
    # The page's two reports may arrive in either order.
    first = h.wait_for_report("ready")
    empty = h.wait_for(lambda: next((r for r in h.reports() if r.get("tag") == "empty"), None))
    assert empty["results"] == [None, None, None, None], empty

    window.click(*center(0))
    assert h.wait_for_report("opened")["result"] is True
    assert h.wait_for_launches(1)[0]["args"] == ["https://other.example/popup"]

    window.click(*center(1))
    assert h.wait_for_report("opened")["result"] is True
    landed = h.wait_for_report("ready")
    assert landed["href"] == h.url("/dashboard/orders?from=open"), (first, landed)
    assert len(h.window_ids(pid=app.pid)) == 1
    assert len(h.launches()) == 1, h.launches()
    assert len(h.requests("/dashboard")) == 1


def test_notification_permission_is_granted_and_asked_each_time(h):
    quiet(h)
    script = """
      waitUntil(function () { return Notification.permission === "granted"; }).then(function () {
        var seen = {name: Notification.name};
        // Writable, and requestPermission answers from the shell every time.
        Notification.permission = "denied";
        seen.written = Notification.permission;
        return Notification.requestPermission().then(function (first) {
          seen.first = first;
          seen.afterFirst = Notification.permission;
          Notification.permission = "denied";
          return Notification.requestPermission(function () { seen.callback = true; });
        }).then(function (second) {
          seen.second = second;
          seen.afterSecond = Notification.permission;
          seen.tag = "permission";
          report(seen);
        });
      }, function (e) { report({tag: "permission", error: String(e)}); });
    """
    h.page("/dashboard", page(h, script=script))
    h.start_app()
    seen = h.wait_for_report("permission")
    want = {"name": "TavrinNotification", "written": "denied", "first": "granted",
            "afterFirst": "granted", "second": "granted", "afterSecond": "granted"}
    assert {k: seen.get(k) for k in (*want, "callback", "error")} == dict(
        want, callback=None, error=None), seen


def test_release_listing_fetched_once_per_run_and_only_on_the_dashboard(h):
    h.route("/dl/update.json", status=204)
    h.route("/dl/latest.json", {"version": "99.0.0", "notes": "n",
                                "files": [{"platform": "android", "file": "tavrin.apk"}]})

    def waits_then(next_url):
        # Reports once the prompt's delay is well past, then moves on.
        go = "location.href = %s;" % json.dumps(next_url) if next_url else ""
        return page(h, script="""
          window.addEventListener("load", function () {
            setTimeout(function () { report({tag: "waited"}); %s }, 4000);
          });""" % go)

    # First a page of the dashboard host on another port, where the listing
    # must not be fetched; then two pages of the dashboard.
    port_page = f"https://{h.host}:8443/dashboard"
    h.route("/dashboard", handler=lambda request: waits_then(h.url("/dashboard/orders"))
            if request.port == 8443 else page(h, script="location.replace(%s);" % json.dumps(port_page)))
    h.page("/dashboard/orders", waits_then(h.url("/dashboard/positions")))
    h.page("/dashboard/positions", waits_then(None))
    h.start_app()

    assert h.wait_for_report("waited")["href"] == port_page
    assert not h.requests("/dl/latest.json"), "fetched on another port"
    listing = h.wait_for_request("/dl/latest.json")
    assert (listing.host, listing.port) == (h.host, 443), (listing.host, listing.port)
    orders = h.requests("/dashboard/orders")[0]
    assert listing.time - orders.time >= 2.5, "fetched before the delay"
    # The next dashboard page of the run fetches nothing, and no dialog shows.
    h.wait_for_report(lambda r: r.get("tag") == "waited" and r["href"].endswith("/positions"))
    assert len(h.requests("/dl/latest.json")) == 1
    assert not [r for r in h.reports() if r.get("tag") == "confirm"]
