"""The longest main-thread stall while thirty hidden frames on other hosts try
to open the desktop's browser. Runs in the end-to-end harness's sandbox:

    TAVRIN_BINARY=$PWD/build/tavrin-trading \\
      /usr/bin/python3 tests/e2e/run_case.py bench/launch_stall.py measure

The fake xdg-open keeps running for a second, as a browser does, so each
launch is watched for its full quarter second. The page pings the main thread
with "plugin:event|emit" (answered on the main loop the moment it arrives),
one call after the other, from before the frames are added until four seconds
after: the longest answer is the longest the main loop was held. Goal: under
50 ms.
"""

FRAMES = 30
SECONDS = 4

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script>
function report(obj) {
  fetch("/__report", { method: "POST", headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
var invoke = TavrinDesktop.invoke;
function ping(until, times) {
  if (performance.now() > until) return Promise.resolve(times);
  var t0 = performance.now();
  return invoke("plugin:event|emit", {event: "ping"}).then(function () {
    times.push(performance.now() - t0);
    return ping(until, times);
  });
}
window.addEventListener("load", function () {
  ping(performance.now() + 2000, []).then(function (idle) {
    var until = performance.now() + %(seconds)d * 1000;
    var running = ping(until, []);
    for (var i = 0; i < %(frames)d; i++) {
      var f = document.createElement("iframe");
      f.style.display = "none";
      f.src = "https://other.example/frame" + i;
      document.body.appendChild(f);
    }
    return running.then(function (busy) {
      function sorted(t) { return t.slice().sort(function (a, b) { return a - b; }); }
      var i = sorted(idle), b = sorted(busy);
      report({tag: "done", idleMedian: i[i.length >> 1], idleMax: i[i.length - 1],
              busyMedian: b[b.length >> 1], busyMax: b[b.length - 1], calls: b.length});
    });
  });
});
</script></head><body>bench</body></html>"""


def measure(h):
    # Cross-origin isolation gives performance.now() fine resolution.
    h.page("/dashboard", PAGE % {"frames": FRAMES, "seconds": SECONDS},
           headers={"Cross-Origin-Opener-Policy": "same-origin",
                    "Cross-Origin-Embedder-Policy": "require-corp"})
    h.route("/dl/update.json", status=204)  # keep the update task out of the measurement
    h.fake_program("xdg-open", delay=1.0)
    app = h.start_app()
    app.window()
    r = h.wait_for_report("done", timeout=120)
    print(f"main-loop ping idle: median {r['idleMedian']:.2f} ms, max {r['idleMax']:.2f} ms")
    print(f"while {FRAMES} hidden frames launch: median {r['busyMedian']:.2f} ms, "
          f"max {r['busyMax']:.2f} ms ({r['calls']} pings); launches: {len(h.launches())}")
