"""CPU time of the whole process tree over a 10 Hz dashboard: tavrin-trading
(its own choice of rendering path, and forced either way with
TAVRIN_RENDERING) beside bench/minimal_webview with WebKit's compositing off
(hardware-acceleration policy "never", the floor) and with the engine's
default, alternating in one run inside the end-to-end sandbox:

    TAVRIN_BINARY=build/tavrin-trading MINIMAL_WEBVIEW=build/bench/minimal_webview \\
      /usr/bin/python3 tests/e2e/run_case.py bench/render_cpu.py measure

Per run the program loads bench/live_dashboard.html as the dashboard, is left
SETTLE seconds, then for WINDOW seconds the user+system CPU time of the
program and all its descendants (WebKit's web and network processes) is
summed from /proc, and the page reports how many updates ran and how many
frames were painted. The X server's CPU time is shown beside it (it is not in
the tree, but it does the drawing of a CPU-rendered window). Rounds rotate
the order of the programs.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import live_reports  # noqa: E402

SETTLE = 3.0
WINDOW = float(os.environ.get("RENDER_CPU_WINDOW", "10"))
TICK = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))


def live_page(settings):
    with open(os.path.join(HERE, "live_dashboard.html"), encoding="utf-8") as f:
        html = f.read()
    return html.replace("/*LIVE*/ { rate: 10, notifyEvery: 0, callsPerUpdate: 0, reportEvery: 1 }",
                        settings)


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / TICK


def xvfb_pids():
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().strip() == "Xvfb":
                        found.append(int(entry))
            except OSError:
                pass
    return found



def one_run(h, label, binary, args, env):
    before = len(h.requests("/__report"))
    app = h.start_app(env=env, binary=binary, args=args)
    h.wait_for(lambda: any(r.json().get("tag") == "live-loaded" for r in h.requests("/__report")[before:]),
               timeout=60, message=f"{label} to load the live dashboard")
    time.sleep(SETTLE)
    marker = len(h.requests("/__report"))
    pids, xvfb = app.tree_pids(), xvfb_pids()
    cpu0, x0, t0 = cpu_seconds(pids), cpu_seconds(xvfb), time.monotonic()
    time.sleep(WINDOW)
    pids = sorted(set(pids) | set(app.tree_pids()))
    cpu1, x1, t1 = cpu_seconds(pids), cpu_seconds(xvfb), time.monotonic()
    series = live_reports(h, before, marker)[-1:] + live_reports(h, marker)
    first, last = series[0], series[-1]
    span = last["t"] - first["t"]
    app.stop()
    return {"cpu": (cpu1 - cpu0) / (t1 - t0), "x": (x1 - x0) / (t1 - t0),
            "updates": (last["updates"] - first["updates"]) / span,
            "frames": (last["frames"] - first["frames"]) / span}


def measure(h):
    rounds = int(os.environ.get("RENDER_CPU_ROUNDS", "3"))
    minimal = os.path.abspath(os.environ["MINIMAL_WEBVIEW"])
    ours = os.path.abspath(h.binary)
    programs = [
        ("tavrin-trading", ours, [], {}),
        ("minimal, compositing off", minimal, ["--no-compositing"], {}),
        ("tavrin-trading =cpu", ours, [], {"TAVRIN_RENDERING": "cpu"}),
        ("tavrin-trading =gpu", ours, [], {"TAVRIN_RENDERING": "gpu"}),
        ("minimal, default", minimal, [], {}),
    ]
    h.page("/dashboard", live_page("{ rate: 10, notifyEvery: 0, callsPerUpdate: 0, reportEvery: 1 }"))
    h.start_display()
    h.start_bus()
    results = {label: [] for label, *_ in programs}
    for round_index in range(rounds):
        shift = round_index % len(programs)
        for label, binary, args, env in programs[shift:] + programs[:shift]:
            results[label].append(one_run(h, label, binary, args, env))

    floor = statistics.median(r["cpu"] for r in results[programs[1][0]])
    print(f"\nCPU of the process tree over {WINDOW:.0f} s of a 10 Hz dashboard, {rounds} rounds "
          f"(medians; CPU seconds per second; ratio to minimal with compositing off)")
    print(f"{'':28}{'tree CPU':>10}{'ratio':>8}{'Xvfb CPU':>10}{'updates/s':>11}{'frames/s':>10}")
    for label, *_ in programs:
        runs = results[label]
        cpu = statistics.median(r["cpu"] for r in runs)
        print(f"{label:28}{cpu:10.3f}{cpu / floor:8.2f}"
              f"{statistics.median(r['x'] for r in runs):10.3f}"
              f"{statistics.median(r['updates'] for r in runs):11.1f}"
              f"{statistics.median(r['frames'] for r in runs):10.1f}")
