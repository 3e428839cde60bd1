"""Hand-off time of a second launch (exec to exit status 0) before and after
the launch's startup id is forwarded, beside a bare `gdbus call` of the same
method, in one run of the end-to-end sandbox (bench/handoff.sh runs it):

    TAVRIN_BINARY=$PWD/build/tavrin-trading HANDOFF_BEFORE=/path/to/older/tavrin-trading \\
      /usr/bin/python3 tests/e2e/run_case.py bench/handoff.py measure

Two phases, ROUNDS rounds each, the kinds alternating within a round:
  1. the new program runs: a new launch (ExecuteCallbackWithPlatformData with
     DESKTOP_STARTUP_ID), an older launch (ExecuteCallback), and gdbus calling
     each method;
  2. the older program runs: an older launch (the "before" figure), a new
     launch (which falls back on UnknownMethod), and gdbus calling
     ExecuteCallback.
Each launch starts GTK (which opens the X display) before it hands over, as
the program must. Goal: a new launch to a new instance under 120 ms. Most of
a launch is the dynamic loader binding the ~185 libraries that WebKitGTK
brings (built with immediate binding), which no hand-off change can avoid.
"""

import os
import statistics
import subprocess
import time

ROUNDS = int(os.environ.get("HANDOFF_ROUNDS", "20"))


def seconds_of(argv, env):
    start = time.perf_counter()
    result = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{argv[0]} ended with {result.returncode}: {result.stderr.decode()[-2000:]}")
    return elapsed


def gdbus(h, method, platform_data):
    bus_name = h.app_id + ".SingleInstance"
    path = "/" + bus_name.replace(".", "/").replace("-", "_")
    argv = ["gdbus", "call", "--session", "--dest", bus_name, "--object-path", path, "--method",
            "org.SingleInstance.DBus." + method, "['tavrin-trading']", h.home]
    if platform_data:
        argv.append("{'desktop-startup-id': <'bench_TIME0'>}")
    return argv


def run_phase(h, running_binary, kinds):
    app = h.start_app(binary=running_binary)
    app.window()
    h.wait_for(lambda: h.requests("/dashboard"), 30, message="the dashboard")
    env = h.app_env()
    env["DESKTOP_STARTUP_ID"] = "bench-launch_TIME0"
    times = {label: [] for label, _ in kinds}
    for round_index in range(ROUNDS + 1):  # the first round warms the caches
        shift = round_index % len(kinds)
        for label, argv in kinds[shift:] + kinds[:shift]:
            elapsed = seconds_of(argv, env)
            if round_index > 0:
                times[label].append(elapsed * 1000)
    app.stop()
    app.wait_exit(30)
    return times


def measure(h):
    after = os.path.abspath(h.binary)
    before = os.path.abspath(os.environ["HANDOFF_BEFORE"])
    h.start_display()
    h.start_bus()
    h.page("/dashboard", "<p>dashboard</p>")
    h.route("/dl/update.json", status=204)

    rows = []
    phase = run_phase(h, after, [
        ("new launch -> new instance", [after]),
        ("old launch -> new instance", [before]),
        ("gdbus ExecuteCallbackWithPlatformData", gdbus(h, "ExecuteCallbackWithPlatformData", True)),
        ("gdbus ExecuteCallback", gdbus(h, "ExecuteCallback", False)),
    ])
    rows += list(phase.items())
    phase = run_phase(h, before, [
        ("old launch -> old instance (before)", [before]),
        ("new launch -> old instance (fallback)", [after]),
        ("gdbus ExecuteCallback -> old instance", gdbus(h, "ExecuteCallback", False)),
    ])
    rows += list(phase.items())

    print(f"\nhand-off, exec to exit status 0, {ROUNDS} runs each after a warm-up round (ms)")
    print(f"{'':42}{'median':>9}{'p90':>9}{'min':>9}{'max':>9}")
    for label, values in rows:
        values = sorted(values)
        p90 = values[min(len(values) - 1, int(len(values) * 0.9))]
        print(f"{label:42}{statistics.median(values):9.1f}{p90:9.1f}{values[0]:9.1f}{values[-1]:9.1f}")
    medians = dict((label, statistics.median(values)) for label, values in rows)
    print(f"after/before: {medians['new launch -> new instance'] / medians['old launch -> old instance (before)']:.2f}; "
          f"new launch over bare gdbus: "
          f"{medians['new launch -> new instance'] - medians['gdbus ExecuteCallbackWithPlatformData']:+.1f} ms")
    print(f"new launch -> new instance: {medians['new launch -> new instance']:.1f} ms median (goal: under 120 ms)")
