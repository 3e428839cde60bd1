"""Page command round trips through the page API, measured inside the page,
beside the engine's bare round trip. Runs in the end-to-end harness's sandbox
(bench/command_roundtrip.sh does this):

    TAVRIN_BINARY=$PWD/build/tavrin-trading MINIMAL_WEBVIEW=$PWD/build/bench/minimal_webview \\
      /usr/bin/python3 tests/e2e/run_case.py bench/command_roundtrip.py measure

From the dashboard page, CALLS calls of each kind:
  - sequential "plugin:app|version" (a cheap command that runs on the main
    thread: key, origin and allow-list check, answered at once): latency of
    each call with performance.now(), median and p99, and the calls per second
    this gives;
  - sequential "plugin:path|basename", a worker command: the same plus a
    worker of the pool and the answer posted back to the main loop;
  - sequential "plugin:opener|open_url", refused by the check, for the cost of
    the channel alone;
  - "plugin:app|version" with IN_FLIGHT calls outstanding at a time: calls per
    second when the page does not wait for each answer.
The baseline is the same page in bench/minimal_webview --reply-handler: a
script message handler with a reply answered at once in C, no shell, with the
same JSON work in the page. The two programs alternate ROUNDS times.
Goals: the main-thread command within 1.15x the bare round trip (median), and
more than 10,000 calls/s with IN_FLIGHT in flight.
"""

import os
import statistics

CALLS = 10000
IN_FLIGHT = 64
ROUNDS = 3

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
// The shell's page API, or the bare handler with the same JSON work.
var shell = typeof TavrinDesktop !== "undefined";
var invoke = shell ? TavrinDesktop.invoke : function (cmd, args) {
  return window.webkit.messageHandlers.bare.postMessage(JSON.stringify({cmd: cmd, args: args}))
    .then(function (reply) { return typeof reply === "string" ? JSON.parse(reply) : null; });
};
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
  var results = {isolated: window.crossOriginIsolated === true, shell: shell};
  // Warm up the channel, the worker pool and the JIT first.
  sequential("plugin:app|version", {}, 500)
    .then(function () { return sequential("plugin:app|version", {}, %(calls)d); })
    .then(function (r) { results.main = r; })
    .then(function () {
      if (!shell) return;
      return sequential("plugin:path|basename", {path: "/a/b.txt"}, %(calls)d)
        .then(function (r) { results.worker = r; })
        .then(function () {
          return sequential("plugin:opener|open_url", {url: "https://other.example/"}, %(calls)d);
        })
        .then(function (r) { results.refused = r; });
    })
    .then(function () { return concurrent("plugin:app|version", {}, %(calls)d, %(width)d); })
    .then(function (r) { results.wide = r; results.tag = "done"; report(results); });
});
</script></head><body>bench</body></html>"""


def line(name, run):
    return (f"{name}: median {run['median']:.3f} ms, p99 {run['p99']:.3f} ms, "
            f"max {run['max']:.3f} ms, {run['n'] / run['total'] * 1000:,.0f} calls/s (n={run['n']})")


def wide_rate(result):
    return CALLS / result["wide"]["total"] * 1000


def run_once(h, binary, args):
    app = h.start_app(binary=binary, args=args)
    app.window()
    result = h.wait_for_report("done", timeout=600)
    app.stop()
    return result


def measure(h):
    # Cross-origin isolation gives performance.now() fine resolution instead
    # of whole milliseconds.
    h.page("/dashboard", PAGE % {"calls": CALLS, "width": IN_FLIGHT},
           headers={"Cross-Origin-Opener-Policy": "same-origin",
                    "Cross-Origin-Embedder-Policy": "require-corp"})
    h.route("/dl/update.json", status=204)  # keep the update task out of the measurement
    minimal = os.path.abspath(os.environ["MINIMAL_WEBVIEW"])
    bare, shell = [], []
    for _ in range(ROUNDS):
        bare.append(run_once(h, minimal, ["--reply-handler"]))
        shell.append(run_once(h, None, []))
    for result in bare + shell:
        assert result["isolated"], "the page clock is coarse: cross-origin isolation failed"
    print(f"page clock resolution at least {shell[-1]['main']['step']:.4f} ms; "
          f"{ROUNDS} alternating rounds of {CALLS} calls each")
    for index, (b, s) in enumerate(zip(bare, shell), 1):
        print(f"round {index}:")
        print("  " + line("bare engine round trip, one at a time", b["main"]))
        print("  " + line("plugin:app|version (main thread), one at a time", s["main"]))
        print("  " + line("plugin:path|basename (worker), one at a time", s["worker"]))
        print("  " + line("plugin:opener|open_url (refused), one at a time", s["refused"]))
        print(f"  {IN_FLIGHT} in flight: bare {wide_rate(b):,.0f} calls/s, "
              f"plugin:app|version {wide_rate(s):,.0f} calls/s")

    def median_of(runs, kind, key):
        return statistics.median(r[kind][key] for r in runs)

    bare_median, shell_median = median_of(bare, "main", "median"), median_of(shell, "main", "median")
    bare_p99, shell_p99 = median_of(bare, "main", "p99"), median_of(shell, "main", "p99")
    wide = statistics.median(wide_rate(s) for s in shell)
    print(f"median over rounds: bare {bare_median:.3f} ms (p99 {bare_p99:.3f}), "
          f"main-thread command {shell_median:.3f} ms (p99 {shell_p99:.3f}); "
          f"ratio {shell_median / bare_median:.2f}x median, {shell_p99 / bare_p99:.2f}x p99 "
          f"(goal: at most 1.15x)")
    print(f"{IN_FLIGHT} in flight: {wide:,.0f} calls/s (goal: more than 10,000)")
