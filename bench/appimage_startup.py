"""Start-up overhead of the AppImage: exec -> MapNotify of the top-level
window for the AppImage file (runtime, FUSE mount, AppRun, program) against
the same program unpacked from it and run directly (TAVRIN_BINARY).
bench/appimage_startup.sh makes the packages and starts this in the sandbox.
Runs alternate between the two, each with fresh data folders; the first
round only warms the page cache and is not counted."""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import MapWatcher  # noqa: E402


def one_run(h, watcher, binary, index, label):
    base = os.path.join(h.tmp, f"run-{index}-{label}")
    env = {"XDG_DATA_HOME": os.path.join(base, "data"), "XDG_CACHE_HOME": os.path.join(base, "cache"),
           "XDG_CONFIG_HOME": os.path.join(base, "config")}
    for folder in env.values():
        os.makedirs(folder)
    started = time.monotonic()
    app = h.start_app(env=env, binary=binary)
    mapped = watcher.mapped_at(app.pid, started)
    app.stop()
    return (mapped - started) * 1000


def measure(h):
    runs = int(os.environ.get("STARTUP_RUNS", "7"))
    programs = [("direct", os.path.abspath(h.binary)), ("appimage", os.environ["APPIMAGE_FILE"])]
    h.start_display()
    h.start_bus()
    watcher = MapWatcher(h)
    results = {label: [] for label, _ in programs}
    try:
        for round_index in range(runs + 1):
            order = programs if round_index % 2 == 0 else programs[::-1]
            for label, binary in order:
                value = one_run(h, watcher, binary, round_index, label)
                if round_index > 0:
                    results[label].append(value)
    finally:
        watcher.close()
    medians = {label: statistics.median(values) for label, values in results.items()}
    print(f"\nexec -> window mapped, {runs} runs each after one warm-up round (median; min..max)")
    for label, values in results.items():
        print(f"  {label:10} {medians[label]:8.1f} ms  ({min(values):.0f}..{max(values):.0f})")
    print(f"  appimage/direct ratio {medians['appimage'] / medians['direct']:.3f} (goal <= 1.15)")
