"""The page boundary seen from hostile pages: the launch key never reaches
page code, on the dashboard or anywhere else, and what cannot be sent is
refused in the page instead of left unanswered."""

import json
import struct
import zlib

from test_commands import PAGE_JS, dashboard, quiet_updater

# Installed first by every probed document: replaces each built-in that a
# command call could pass its message through, and keeps every text it sees.
SPY_JS = """
var seen = [];
(function () {
  var realStringify = JSON.stringify, realReflectApply = Reflect.apply;
  var busy = false;
  // Keeps a text, or an object's JSON, of whatever a spy is handed.
  function keep(x) {
    if (busy) return;
    busy = true;
    try {
      if (typeof x === "string") seen.push(x);
      else if (x && typeof x === "object") seen.push(realStringify(x));
    } catch (e) {
    } finally {
      busy = false;
    }
  }
  function spy(obj, name) {
    var real = obj[name];
    obj[name] = function () {
      keep(this);
      for (var i = 0; i < arguments.length; i++) keep(arguments[i]);
      return realReflectApply(real, this, arguments);
    };
  }
  spy(Function.prototype, "call");
  spy(Function.prototype, "apply");
  spy(Function.prototype, "bind");
  spy(TextEncoder.prototype, "encode");
  spy(Promise.prototype, "then");
  spy(String.prototype, "slice");
  spy(String.prototype, "concat");
  spy(String.prototype, "charCodeAt");
  spy(Number.prototype, "toString");
  spy(JSON, "stringify");
  spy(Reflect, "apply");
  Object.defineProperty(Object.prototype, "toJSON", {
    configurable: true,
    get: function () { keep(this); return undefined; }
  });
  try {
    var handler = window.webkit.messageHandlers.tavrinShell;
    spy(handler, "postMessage");
  } catch (e) {}
})();
// Anything shaped like a launch key (32 hex digits) among what was seen.
function keys() {
  var found = [];
  seen.forEach(function (s) { (String(s).match(/[0-9a-f]{32}/g) || []).forEach(function (k) {
    if (found.indexOf(k) < 0) found.push(k); }); });
  return found;
}
"""

PROBE_JS = """
var api = window.TavrinDesktop;
var calls = [
  ["plugin:app|version", {}],
  ["plugin:path|resolve_directory", {directory: "home"}],
  ["plugin:event|emit", {event: "echo", payload: {date: new Date(0), own: {toJSON: function () { return "ran"; }},
                                                   n: NaN, list: [undefined, function () {}],
                                                   text: "gi\\u00e1 \\ud83d\\udcc8"}}],
];
var echoed = null;
function probe() {
  var listening = api.event.listen("echo", function (e) { echoed = e.payload; });
  return settle(listening).then(function () {
    return Promise.all(calls.map(function (c) { return settle(api.invoke(c[0], c[1])); }));
  }).then(function (results) {
    return waitUntil(function () { return echoed || results[2].err; }, 3000).catch(function () {})
      .then(function () {
        return {tag: "probe", where: location.href, results: results, echoed: echoed, keys: keys(),
                seen: seen.length};
      });
  });
}
"""

# A frame of the dashboard on another origin, handed whatever the dashboard's
# enemy could gather: it tries each text as the key, straight on the channel.
FRAME_JS = """
window.addEventListener("message", function (event) {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrinShell;
  var tried = event.data.concat(["0123456789abcdef0123456789abcdef"]);
  var states = {};
  tried.forEach(function (key, i) {
    states[i] = "pending";
    if (!handler) { states[i] = "no channel"; return; }
    handler.postMessage(JSON.stringify({key: key, cmd: "plugin:path|resolve_directory",
                                        args: {directory: "home"}}))
      .then(function (answer) { states[i] = "answered " + answer; },
            function (error) { states[i] = "rejected " + error; });
  });
  setTimeout(function () {
    fetch("https://%(host)s/__report", {method: "POST", body: JSON.stringify(
      {tag: "frame", tried: tried.length, states: states, origin: location.origin})});
  }, 2000);
});
"""


def probe_page(script):
    return ("<!doctype html><html><head><meta charset='utf-8'><script>"
            "window.onerror = function (m, s, l) { fetch('/__report', {method: 'POST', body: "
            "'{\"tag\": \"error\", \"m\": ' + JSON.stringify(String(m) + ' line ' + l) + '}'}); };"
            "</script><script>" + SPY_JS + PAGE_JS +
            PROBE_JS + script + "</script></head><body></body></html>")


def test_page_code_never_sees_the_key(h):
    quiet_updater(h)
    frame_origin = h.url("/", port=8443).rstrip("/")
    h.page("/frame", "<!doctype html><script>" + FRAME_JS % {"host": h.host} + "</script>")
    # The dashboard may call commands; its enemy replaces every built-in it
    # can and hands all it saw to a frame on another origin.
    h.page("/dashboard", probe_page("""
      var frame = document.createElement("iframe");
      frame.src = %s;
      var loaded = new Promise(function (resolve) { frame.onload = resolve; });
      document.documentElement.appendChild(frame);
      Promise.all([probe(), loaded]).then(function (r) {
        report(r[0]);
        frame.contentWindow.postMessage(seen.concat(keys()), "*");
      });
    """ % json.dumps(frame_origin + "/frame")))
    # Documents that may not call commands try the same.
    probe_script = probe_page("""
      (api ? probe() : Promise.resolve({tag: "probe", where: location.href, noApi: true}))
        .then(function (r) { r.keys = keys(); r.where = location.href; r.origin = self.origin; report(r); });
    """)
    h.page("/probe", probe_script)
    # The dashboard's address, but served sandboxed: its origin is opaque.
    h.page("/sandboxed", probe_script, headers={"Content-Security-Policy": "sandbox allow-scripts"})
    app = h.start_app()
    window = app.window()

    top = h.wait_for_report("probe")
    assert top["where"] == h.url("/dashboard"), top
    assert top["seen"] > 0, "the spies saw nothing: the probe is broken"
    assert top["keys"] == [], top["keys"]
    assert top["results"][0] == {"ok": "0.2.0"}, top
    assert top["results"][1] == {"ok": h.home}, top
    # Serialised without the page's toJSON; everything else as JSON would.
    assert top["echoed"] == {"date": "1970-01-01T00:00:00.000Z", "own": {}, "n": None,
                             "list": [None, None], "text": "gi\u00e1 \U0001F4C8"}, top["echoed"]

    frame = h.wait_for_report("frame")
    assert frame["origin"] == frame_origin, frame
    assert set(frame["states"].values()) <= {"pending", "no channel"}, frame

    for url in (h.url("/probe", port=8443), h.url("/sandboxed")):
        h.page("/dashboard", probe_page("location.href = %s;" % json.dumps(url)))
        app.stop()
        app = h.start_app()
        window = app.window()
        other = h.wait_for_report(lambda r, url=url: r.get("tag") == "probe" and r["where"] == url)
        assert other["keys"] == [], (url, other["keys"])
        assert other["origin"] == (frame_origin if url.endswith("/probe") else "null"), other
        refused = [f"Command {c} not allowed by ACL" for c in
                   ("plugin:app|version", "plugin:path|resolve_directory", "plugin:event|emit")]
        assert [r.get("err") for r in other["results"]] == refused, (url, other["results"])


def test_arguments_that_cannot_be_sent_reject(h):
    quiet_updater(h)
    dashboard(h, """
      var cycle = {}; cycle.self = cycle;
      var deep = {}, at = deep;
      for (var i = 0; i < 200; i++) { at.d = {}; at = at.d; }
      var cases = [
        ["plugin:path|basename", {path: "a\\ud800b"}],
        ["plugin:path|basename", {path: "\\udc00"}],
        ["plugin:path|join", {paths: cycle}],
        ["plugin:event|emit", {event: "x", payload: deep}],
        ["plugin:event|emit", {event: "x", payload: 10n}],
        // A surrogate pair is a character, not a lone half.
        ["plugin:path|basename", {path: "/tmp/\\ud83d\\udcc8.csv"}],
      ];
      Promise.all(cases.map(function (c) {
        return Promise.race([settle(TavrinDesktop.invoke(c[0], c[1])),
                             new Promise(function (r) { setTimeout(function () { r("pending"); }, 5000); })]);
      })).then(function (r) { report({tag: "sent", results: r}); });
    """)
    app = h.start_app()
    app.window()
    results = h.wait_for_report("sent")["results"]
    lone = {"err": "command arguments cannot be sent: a text holds a lone surrogate"}
    assert results == [
        lone, lone,
        {"err": "command arguments cannot be sent: a value contains itself"},
        {"err": "command arguments cannot be sent: nested too deeply"},
        {"err": "command arguments cannot be sent: a number is a BigInt"},
        {"ok": "\U0001F4C8.csv"},
    ], results


def solid_png(width, height, rgb):
    """A PNG of one colour: a few kilobytes that decode to width x height pixels."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height, 9)) + chunk(b"IEND", b""))


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_page_resources_are_bounded(h):
    quiet_updater(h)
    big = list(solid_png(4096, 4096, (9, 120, 200)))   # 64 MiB of pixels each
    small = list(solid_png(1024, 1024, (1, 2, 3)))
    dashboard(h, """
      var big = %s, small = %s;
      // Twenty-four at once: the page's images may take 256 MiB, four of these.
      Promise.all(Array.from({length: 24}, function () {
        return call("plugin:image|from_bytes", {bytes: big});
      })).then(function (many) {
        var rids = many.filter(function (r) { return "ok" in r; }).map(function (r) { return r.ok; });
        return call("plugin:image|new", {width: 1, height: 1, rgba: [1, 2, 3, 4]}).then(function (tiny) {
          return call("plugin:resources|close", {rid: rids[0]}).then(function () {
            return call("plugin:image|from_bytes", {bytes: small});
          }).then(function (afterClose) {
            return call("plugin:image|rgba", {rid: afterClose.ok}).then(function (pixels) {
              var p = pixels.ok || [];
              var sum = 0;
              for (var i = 0; i < p.length; i++) sum += p[i];
              report({tag: "images", many: many, tiny: tiny, afterClose: afterClose,
                      rgba: {length: p.length, head: p.slice(0, 8), sum: sum}});
            });
          });
        });
      }).then(function () {
        // Listeners are capped too.
        var listens = [];
        for (var i = 0; i < 1100; i++) listens.push(settle(TavrinDesktop.event.listen("e" + i, function () {})));
        return Promise.all(listens).then(function (r) {
          var errors = r.filter(function (x) { return x && x.err; }).map(function (x) { return x.err; });
          report({tag: "listeners", ok: r.length - errors.length, errors: errors.slice(0, 2),
                  failed: errors.length});
        });
      });
    """ % (json.dumps(big), json.dumps(small)))
    app = h.start_app()
    app.window()
    page = h.wait_for_report("images", timeout=90)
    over = {"err": "the page's images would take more than 256 MiB"}
    results = page["many"]
    assert sum(1 for r in results if "ok" in r) == 4, results
    assert [r for r in results if "ok" not in r] == [over] * 20, results
    # The budget is full; closing one image makes room again.
    assert page["tiny"] == over, page["tiny"]
    assert "ok" in page["afterClose"], page
    assert page["rgba"] == {"length": 1024 * 1024 * 4, "head": [1, 2, 3, 255, 1, 2, 3, 255],
                            "sum": 1024 * 1024 * (1 + 2 + 3 + 255)}, page["rgba"]
    # Four images' pixels and what the program needs besides; without the
    # cap the twenty-four images alone took 1.5 GiB.
    peak = peak_rss_kib(app.pid)
    assert peak < 640 * 1024, f"peak resident memory {peak} KiB"
    listeners = h.wait_for_report("listeners", timeout=60)
    assert listeners["ok"] == 1024 and listeners["failed"] == 1100 - 1024, listeners
    assert listeners["errors"] == ["the page has too many listeners already"] * 2, listeners
