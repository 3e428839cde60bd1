"""Cold start and memory of tavrin-trading against a minimal GTK + WebKitGTK
program (bench/minimal_webview.c) that loads the same dashboard URL.

Runs inside the end-to-end sandbox (bench/startup.sh starts it):

    TAVRIN_BINARY=build/tavrin-trading MINIMAL_WEBVIEW=build/bench/minimal_webview \\
      /usr/bin/python3 tests/e2e/run_case.py bench/startup.py measure

Per run, each program starts with fresh data, cache and config folders:
  - mapped: from just before the process is spawned to the MapNotify of its
    top-level window (seen by xev on the root window; no window manager);
  - load: to the arrival of the report that the demo dashboard posts from its
    `load` handler (timestamped by the stand-in server);
  - PSS: sum of Pss over the process and its descendants (WebKit's network
    and web processes), SETTLE seconds after the load event.
Rounds alternate the order of the two programs; the first round only warms
the page cache and is not counted.
"""

import os
import re
import statistics
import subprocess
import threading
import time

SETTLE = 2.0


class MapWatcher:
    """Timestamps MapNotify events of the root window's children."""

    def __init__(self, h):
        self.h = h
        self.events = []  # (monotonic, window id)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     env=h.tool_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = False
        for line in self.proc.stdout:
            now = time.monotonic()
            if line.startswith("MapNotify event"):
                pending = True
                continue
            if pending:
                m = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", line)
                if m:
                    with self.lock:
                        self.events.append((now, int(m.group(1), 16)))
                pending = False

    def mapped_at(self, pid, after, timeout=60):
        def find():
            with self.lock:
                candidates = [(t, w) for t, w in self.events if t >= after]
            for t, w in candidates:
                out = self.h.x("xprop", "-id", str(w), "_NET_WM_PID", check=False)
                if re.search(r"= %d\b" % pid, out):
                    return t
            return None
        return self.h.wait_for(find, timeout, interval=0.1, message=f"a mapped window of pid {pid}")

    def close(self):
        self.proc.kill()
        self.proc.wait()


def one_run(h, watcher, label, binary, index):
    base = os.path.join(h.tmp, f"run-{index}-{label}")
    env = {"XDG_DATA_HOME": os.path.join(base, "data"), "XDG_CACHE_HOME": os.path.join(base, "cache"),
           "XDG_CONFIG_HOME": os.path.join(base, "config")}
    for folder in env.values():
        os.makedirs(folder)
    reports_before = len(h.requests("/__report"))
    started = time.monotonic()
    app = h.start_app(env=env, binary=binary)
    loaded = h.wait_for_request("/__report", timeout=60, count=reports_before + 1)
    mapped = watcher.mapped_at(app.pid, started)
    time.sleep(SETTLE)  # let the engine finish its first paint and settle
    pss = app.pss_kib()
    processes = len(app.tree_pids())
    app.stop()
    return {"mapped": (mapped - started) * 1000, "load": (loaded.time - started) * 1000,
            "pss": pss / 1024, "processes": processes}


def measure(h):
    runs = int(os.environ.get("STARTUP_RUNS", "5"))
    programs = [("tavrin-trading", os.path.abspath(h.binary)),
                ("minimal", os.path.abspath(os.environ["MINIMAL_WEBVIEW"]))]
    h.start_display()
    h.start_bus()
    watcher = MapWatcher(h)
    results = {label: [] for label, _ in programs}
    try:
        for round_index in range(runs + 1):
            order = programs if round_index % 2 == 0 else list(reversed(programs))
            for label, binary in order:
                result = one_run(h, watcher, label, binary, round_index)
                if round_index > 0:
                    results[label].append(result)
    finally:
        watcher.close()

    ours, base = results["tavrin-trading"], results["minimal"]
    print(f"\nstart-up, {runs} runs each after one warm-up round (medians; min..max)")
    print(f"{'':22}{'tavrin-trading':>24}{'minimal_webview':>24}{'ratio':>8}")
    for key, label, unit in (("mapped", "window mapped", "ms"), ("load", "dashboard load event", "ms"),
                             ("pss", "PSS after load", "MiB")):
        a = [r[key] for r in ours]
        b = [r[key] for r in base]
        cell = lambda v: f"{statistics.median(v):7.1f} {unit} ({min(v):.0f}..{max(v):.0f})"
        print(f"{label:22}{cell(a):>24}{cell(b):>24}{statistics.median(a) / statistics.median(b):8.3f}")
    print(f"{'processes in the tree':22}{statistics.median([r['processes'] for r in ours]):>24}"
          f"{statistics.median([r['processes'] for r in base]):>24}")
