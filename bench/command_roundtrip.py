"""Page command round trips through the page API, measured inside the page.
Runs in the end-to-end harness's sandbox:

    TAVRIN_BINARY=$PWD/build/tavrin-trading \\
      /usr/bin/python3 tests/e2e/run_case.py bench/command_roundtrip.py measure

From the dashboard page, CALLS calls of each kind:
  - sequential "plugin:app|version" (a cheap permitted command: key, origin and
    allow-list check, a worker of the pool, the answer posted back to the main
    loop): latency of each call with performance.now(), median and p99, and the
    calls per second this gives;
  - sequential "plugin:opener|open_url", refused by the check on the main loop
    before any worker is involved, for the cost of the channel alone;
  - "plugin:app|version" with IN_FLIGHT calls outstanding at a time: calls per
    second when the page does not wait for each answer.
Goal: median below 0.2 ms and more than 10,000 calls per second.
"""

CALLS = 10000
IN_FLIGHT = 64

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script>
function report(obj) {
  fetch("/__report", { method: "POST", headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
function stats(run) {
  var t = Array.from(run.times).sort(function (a, b) { return a - b; });
  function at(p) { return t[Math.min(t.length - 1, Math.floor(t.length * p))]; }
  var step = Infinity;
  for (var k = 1; k < t.length; k++) if (t[k] - t[k - 1] > 1e-6) step = Math.min(step, t[k] - t[k - 1]);
  return {n: t.length, median: at(0.5), p99: at(0.99), max: t[t.length - 1], total: run.total,
          step: step};
}
var invoke = TavrinDesktop.invoke;
function sequential(cmd, args, n) {
  var times = new Float64Array(n), i = 0, start = performance.now();
  return new Promise(function (resolve) {
    function next() {
      if (i === n) return resolve(stats({times: times, total: performance.now() - start}));
      var t0 = performance.now();
      function done() { times[i++] = performance.now() - t0; next(); }
      invoke(cmd, args).then(done, done);
    }
    next();
  });
}
function concurrent(cmd, args, n, width) {
  var sent = 0, answered = 0, start = performance.now();
  return new Promise(function (resolve) {
    function send() {
      sent++;
      invoke(cmd, args).then(back, back);
    }
    function back() {
      answered++;
      if (sent < n) send();
      else if (answered === n) resolve({total: performance.now() - start});
    }
    for (var k = 0; k < width && sent < n; k++) send();
  });
}
window.addEventListener("load", function () {
  // Warm up the channel, the worker pool and the JIT first.
  sequential("plugin:app|version", {}, 500)
    .then(function () { return sequential("plugin:app|version", {}, %(calls)d); })
    .then(function (permitted) {
      return sequential("plugin:opener|open_url", {url: "https://other.example/"}, %(calls)d)
        .then(function (refused) {
          return concurrent("plugin:app|version", {}, %(calls)d, %(width)d).then(function (wide) {
            report({tag: "done", permitted: permitted, refused: refused, wide: wide,
                    isolated: window.crossOriginIsolated === true});
          });
        });
    });
});
</script></head><body>bench</body></html>"""


def line(name, run):
    return (f"{name}: median {run['median']:.3f} ms, p99 {run['p99']:.3f} ms, "
            f"max {run['max']:.3f} ms, {run['n'] / run['total'] * 1000:,.0f} calls/s (n={run['n']})")


def measure(h):
    # Cross-origin isolation gives performance.now() fine resolution instead
    # of whole milliseconds.
    h.page("/dashboard", PAGE % {"calls": CALLS, "width": IN_FLIGHT},
           headers={"Cross-Origin-Opener-Policy": "same-origin",
                    "Cross-Origin-Embedder-Policy": "require-corp"})
    h.route("/dl/update.json", status=204)  # keep the update task out of the measurement
    app = h.start_app()
    app.window()
    result = h.wait_for_report("done", timeout=600)
    print(f"page clock: cross-origin isolated {result['isolated']}, "
          f"resolution at least {result['permitted']['step']:.4f} ms")
    print(line("plugin:app|version, one at a time", result["permitted"]))
    print(line("plugin:opener|open_url (refused), one at a time", result["refused"]))
    wide = result["wide"]["total"]
    print(f"plugin:app|version, {IN_FLIGHT} in flight: {CALLS / wide * 1000:,.0f} calls/s "
          f"({wide:.0f} ms for {CALLS})")
