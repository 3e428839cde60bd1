"""Desktop notifications from the page to the notification server, in the
end-to-end sandbox with the recording notification server:

    TAVRIN_BINARY=$PWD/build/tavrin-trading \\
      /usr/bin/python3 tests/e2e/run_case.py bench/notification_delivery.py measure

1. Latency: LATENCY_RUNS notifications made with `new Notification(...)`, one
   every few milliseconds; each carries the page's wall-clock time in its body
   and the server notes its own on receipt: median and p99 of the difference.
   Goal: median under 5 ms.
2. Load: the program's thread count and memory (VmRSS and PSS of the UI
   process) before and after each of two floods of FLOOD notifications sent as
   fast as the page can, with an action listener registered so that every one
   is remembered, and how many reached the server (a page that outruns the
   server by more than the backlog loses the excess).
   Goal: no thread growth, no memory growth beyond the remembered-notification
   cap.
"""

import time

LATENCY_RUNS = 1000
FLOOD = 10000

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script>
function report(obj) {
  fetch("/__report", { method: "POST", headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
function now() { return performance.timeOrigin + performance.now(); }
function paced(n, gap) {
  return new Promise(function (resolve) {
    var i = 0;
    (function next() {
      if (i++ === n) return resolve();
      new Notification("latency", {body: String(now())});
      setTimeout(next, gap);
    })();
  });
}
var listening = TavrinDesktop.notification.onAction(function () {});
window.runFlood = function (round) {
  var n = TavrinDesktop.notification;
  listening.then(function () {
    for (var i = 0; i < %(flood)d; i++) n.sendNotification({id: i, title: "flood", body: "n" + i});
    report({tag: "flooded", round: round});
  });
};
// Floods once for every new round the test announces at /go.
var round = 0;
function waitForGo() {
  fetch("/go", {cache: "no-store"}).then(function (r) { return r.text(); })
    .then(function (go) { if (Number(go) > round) runFlood(round = Number(go)); setTimeout(waitForGo, 50); },
          function () { setTimeout(waitForGo, 50); });
}
window.addEventListener("load", function () {
  // Warm up the channel, the bus connection and the JIT first.
  paced(50, 5).then(function () { return paced(%(runs)d, 4); }).then(function () {
    report({tag: "paced", resolution: (function () {
      var a = performance.now(), b;
      do { b = performance.now(); } while (b === a);
      return b - a;
    })()});
    waitForGo();
  });
});
</script></head><body>bench</body></html>"""


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                fields["Pss"] = line.split()[1] + " kB"
    return {"threads": int(fields["Threads"]), "rss_kib": int(fields["VmRSS"].split()[0]),
            "pss_kib": int(fields["Pss"].split()[0])}


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def measure(h):
    h.page("/dashboard", PAGE % {"runs": LATENCY_RUNS, "flood": FLOOD},
           headers={"Cross-Origin-Opener-Policy": "same-origin",
                    "Cross-Origin-Embedder-Policy": "require-corp"})
    h.route("/dl/update.json", status=204)
    h.route("/go", body=b"0", content_type="text/plain")  # no flood yet
    h.start_notification_server()
    app = h.start_app()
    app.window()
    paced = h.wait_for_report("paced", timeout=300)
    calls = h.wait_for_notifications(50 + LATENCY_RUNS, timeout=120)
    delays = [c["wall"] * 1000 - float(c["body"]) for c in calls[50:50 + LATENCY_RUNS]]
    print(f"page clock resolution {paced['resolution']:.4f} ms")
    print(f"new Notification -> server receives Notify: median {percentile(delays, 0.5):.3f} ms, "
          f"p99 {percentile(delays, 0.99):.3f} ms, max {max(delays):.3f} ms (n={len(delays)})")

    # Two floods, each once told to: growth in the first that does not come
    # again in the second is a high-water mark, not a leak.
    readings = [status(app.pid)]
    expected = 50 + LATENCY_RUNS
    for flood_round in (1, 2):
        start_count = len(h.notifications())
        h.route("/go", body=str(flood_round).encode(), content_type="text/plain")
        h.wait_for_report({"tag": "flooded", "round": flood_round}, timeout=300)
        expected += FLOOD
        progress = {"count": -1, "since": time.monotonic()}

        def settled():
            # Everything arrived, or nothing more for a few seconds (dropped).
            count = len(h.notifications())
            if count != progress["count"]:
                progress.update(count=count, since=time.monotonic())
            return count >= expected or time.monotonic() - progress["since"] > 5

        h.wait_for(settled, timeout=600, interval=0.2, message=f"{expected} Notify calls")
        expected = len(h.notifications())
        readings.append(status(app.pid))
        print(f"flood {flood_round} of {FLOOD}: the server received {expected - start_count}"
              f" (at most {FLOOD})")
    for key, unit in (("threads", ""), ("rss_kib", " KiB"), ("pss_kib", " KiB")):
        first, second = readings[1][key] - readings[0][key], readings[2][key] - readings[1][key]
        print(f"{key}: before {readings[0][key]}{unit}, after flood 1 {readings[1][key]}{unit} "
              f"({first:+d}), after flood 2 {readings[2][key]}{unit} ({second:+d})")
