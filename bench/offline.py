"""The window and an unreliable network, in the end-to-end sandbox:

  - return: from the network coming back (address, link and default route
    added, the stand-in host listening again) to the dashboard's report from
    the page that had failed, OFFLINE_RUNS times (median and spread);
  - idle: CPU time and context switches (wake-ups) of the whole process tree
    while the window sits on the offline page for OFFLINE_IDLE_SECONDS.

    TAVRIN_BINARY=build/tavrin-trading \\
      /usr/bin/python3 tests/e2e/run_case.py bench/offline.py measure
"""

import os
import statistics
import time

RUNS = int(os.environ.get("OFFLINE_RUNS", "10"))
IDLE_SECONDS = float(os.environ.get("OFFLINE_IDLE_SECONDS", "120"))

PAGE = """<!doctype html><body><p>quotes</p><script>
addEventListener("keydown", function (e) { if (e.key === "n") location.href = "/dashboard/orders?n=" + Date.now(); });
addEventListener("load", function () {
  fetch("/__report", {method: "POST", body: JSON.stringify({tag: "loaded", href: location.href})});
});
</script></body>"""

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def tree_usage(app):
    """(CPU seconds, context switches) summed over every thread of the tree."""
    cpu, switches = 0.0, 0
    for pid in app.tree_pids():
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                cpu += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, switches


def measure(h):
    h.page("/dashboard", PAGE)
    h.page("/dashboard/orders", PAGE)
    h.start_wm()
    app = h.start_app()
    window = app.window()
    h.wait_for_report("loaded", timeout=60)

    times = []
    for _ in range(RUNS):
        h.network_down()
        window.activate()
        h.x("xdotool", "key", "--clearmodifiers", "n")
        # Let the offline page and its first try come and go.
        start = time.monotonic()
        h.wait_for(lambda: time.monotonic() > start + 3, timeout=10, interval=0.2)
        h.network_up()
        back = time.monotonic()
        h.wait_for_report("loaded", timeout=90)
        times.append(time.monotonic() - back)
    print(f"network back -> dashboard loaded, {RUNS} runs: median {statistics.median(times):.2f} s, "
          f"min {min(times):.2f} s, max {max(times):.2f} s")

    h.network_down()
    window.activate()
    h.x("xdotool", "key", "--clearmodifiers", "n")
    settle = time.monotonic()
    h.wait_for(lambda: time.monotonic() > settle + 5, timeout=15, interval=0.5)
    cpu0, switches0 = tree_usage(app)
    start = time.monotonic()
    h.wait_for(lambda: time.monotonic() > start + IDLE_SECONDS, timeout=IDLE_SECONDS + 30, interval=1.0)
    cpu1, switches1 = tree_usage(app)
    elapsed = time.monotonic() - start
    print(f"offline for {elapsed:.0f} s: CPU {100 * (cpu1 - cpu0) / elapsed:.3f} % of one core, "
          f"{(switches1 - switches0) / elapsed:.1f} context switches/s across the process tree")
