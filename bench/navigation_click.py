"""Click on an external link to the launcher's start, as the end-to-end
harness sees it. Runs in the harness's sandbox:

    TAVRIN_BINARY=$PWD/build/tavrin-trading \\
      /usr/bin/python3 tests/e2e/run_case.py bench/navigation_click.py measure

Prints the median and spread over ROUNDS clicks of
  - click: from just before the pointer click is sent to the recording
    launcher's first line (X input, web process, navigation policy, spawn,
    the fake launcher's Python start-up);
  - page: from the page's own click handler to the same point, which leaves
    out the X input path;
  - launcher alone: the recording launcher started directly, spawn to first
    line, to subtract from the two above.
All clocks are the wall clock of one machine.
"""

import os
import statistics
import subprocess
import time

ROUNDS = 30

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script>
function report(obj) {
  fetch("/__report", { method: "POST", keepalive: true, headers: { "Content-Type": "text/plain" },
                       body: JSON.stringify(obj) }).catch(function () {});
}
var n = 0;
document.addEventListener("click", function () { report({ tag: "click", n: ++n, t: Date.now() }); }, true);
window.addEventListener("load", function () { report({ tag: "ready" }); });
</script></head><body style="margin:0">
<a href="https://other.example/markets/today?src=dashboard"
   style="display:block;width:600px;height:40px">external</a>
</body></html>"""


def summary(values):
    values = sorted(values)
    return (f"median {statistics.median(values):.1f} ms, "
            f"p10 {values[len(values) // 10]:.1f} ms, p90 {values[len(values) * 9 // 10]:.1f} ms, "
            f"n={len(values)}")


def measure(h):
    h.page("/dashboard", PAGE)
    h.start_wm()
    app = h.start_app()
    window = app.window()
    h.wait_for_report("ready")
    h.x("xdotool", "mousemove", "--window", str(window.id), "--sync", "20", "20")

    from_click, from_page = [], []
    for n in range(1, ROUNDS + 1):
        sent = time.time()
        h.x("xdotool", "click", "1")
        launch = h.wait_for_launches(n)[n - 1]
        seen = h.wait_for_report({"tag": "click", "n": n})
        from_click.append((launch["time"] - sent) * 1000)
        from_page.append(launch["time"] * 1000 - seen["t"])
    assert len(h.launches()) == ROUNDS, "a click opened the link more than once"

    alone = []
    for n in range(ROUNDS + 1, 2 * ROUNDS + 1):
        sent = time.time()
        subprocess.run([os.path.join(h.bin, "xdg-open"), "https://other.example/"], check=True)
        alone.append((h.launches()[n - 1]["time"] - sent) * 1000)

    print("external link, click to launcher start:", summary(from_click))
    print("external link, page click handler to launcher start:", summary(from_page))
    print("recording launcher alone, spawn to first line:", summary(alone))
