"""Cold start and memory of tavrin-trading against a minimal GTK + WebKitGTK
program (bench/minimal_webview.c) that loads the same dashboard URL, once
with the engine's default data store ("minimal") and once with the persistent
data directory and text cookie file that tavrin-trading must use
("minimal+data"), which tells the store's cost from the application's own;
and tavrin-trading once more with WebKit's sandbox turned off
(TAVRIN_WEB_SANDBOX=off), which tells the sandbox's cost.

Runs inside the end-to-end sandbox (bench/startup.sh starts it):

    TAVRIN_BINARY=build/tavrin-trading MINIMAL_WEBVIEW=build/bench/minimal_webview \\
      /usr/bin/python3 tests/e2e/run_case.py bench/startup.py measure

Per run, each program starts with fresh data, cache and config folders:
  - mapped: from just before the process is spawned to the MapNotify of its
    top-level window (seen by xev on the root window; no window manager);
  - load: to the arrival of the report that the demo dashboard posts from its
    `load` handler (timestamped by the stand-in server);
  - PSS: sum of Pss over the process and its descendants (WebKit's network
    and web processes), once the dashboard is painted on the screen and
    SETTLE more seconds have passed (before the first paint the web process
    is still growing, and the figure would depend on how far it got).
Rounds rotate the order of the programs; the first round only warms the page
cache and is not counted. Before it, one run of tavrin-trading shows which
rendering path it takes on this machine (WebKit's GPU compositing runs in
"ThreadedCompositor" threads of the web process); the minimal programs then
take the same path (--no-compositing for the CPU path), so that load and
memory are compared with the floor for that path.
"""

import os
import re
import statistics
import subprocess
import threading
import time

SETTLE = 1.0
# Background of the demo dashboard (demo/style.css, --bg).
DASHBOARD_BACKGROUND = (0x0F, 0x17, 0x20)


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


def compositing(app):
    """Whether the web process under `app` composites on the GPU path."""
    for pid in app.tree_pids():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "WebKitWebProces":
                    continue
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/comm") as f:
                    if "Compositor" in f.read():
                        return True
        except OSError:
            pass
    return False


def one_run(h, watcher, label, binary, args, index, extra_env=None):
    base = os.path.join(h.tmp, f"run-{index}-{label}")
    env = {"XDG_DATA_HOME": os.path.join(base, "data"), "XDG_CACHE_HOME": os.path.join(base, "cache"),
           "XDG_CONFIG_HOME": os.path.join(base, "config")}
    for folder in env.values():
        os.makedirs(folder)
    env.update(extra_env or {})
    reports_before = len(h.requests("/__report"))
    started = time.monotonic()
    args = [a.replace("{data}", env["XDG_DATA_HOME"]) for a in args]
    app = h.start_app(env=env, binary=binary, args=args)
    loaded = h.wait_for_request("/__report", timeout=60, count=reports_before + 1)
    mapped = watcher.mapped_at(app.pid, started)
    window = app.window()

    def painted():
        image = h.capture(window)
        return image.count(DASHBOARD_BACKGROUND) > image.width * image.height // 4
    h.wait_for(painted, timeout=60, interval=0.2, message=f"{label} to paint the dashboard")
    time.sleep(SETTLE)
    pss = app.pss_kib()
    processes = len(app.tree_pids())
    gpu_path = compositing(app)
    app.stop()
    return {"mapped": (mapped - started) * 1000, "load": (loaded.time - started) * 1000,
            "pss": pss / 1024, "processes": processes, "gpu": gpu_path}


def measure(h):
    runs = int(os.environ.get("STARTUP_RUNS", "5"))
    minimal = os.path.abspath(os.environ["MINIMAL_WEBVIEW"])
    ours = ("tavrin-trading", os.path.abspath(h.binary), [])
    h.start_display()
    h.start_bus()
    watcher = MapWatcher(h)
    results = {}
    try:
        gpu_path = one_run(h, watcher, *ours, "path")["gpu"]
        path_args = [] if gpu_path else ["--no-compositing"]
        # The same program with WebKit's sandbox off tells the sandbox's cost.
        programs = [ours, ("minimal", minimal, path_args),
                    ("minimal+data", minimal, ["--data-dir={data}/minimal"] + path_args),
                    ("tavrin, no sandbox", ours[1], [], {"TAVRIN_WEB_SANDBOX": "off"})]
        programs = [p if len(p) == 4 else (*p, {}) for p in programs]
        results = {label: [] for label, _, _, _ in programs}
        for round_index in range(runs + 1):
            shift = round_index % len(programs)
            for label, binary, args, extra_env in programs[shift:] + programs[:shift]:
                result = one_run(h, watcher, label, binary, args, round_index, extra_env)
                if round_index > 0:
                    results[label].append(result)
    finally:
        watcher.close()

    labels = [label for label, _, _, _ in programs]
    print(f"\nstart-up, {runs} runs each after one warm-up round (medians; min..max); "
          f"rendering path: {'GPU compositing' if gpu_path else 'CPU (minimal with --no-compositing)'}")
    print(f"{'':22}" + "".join(f"{label:>26}" for label in labels)
          + f"{'ours/minimal':>14}{'ours/+data':>12}{'sandbox on/off':>16}")
    for key, title, unit in (("mapped", "window mapped", "ms"), ("load", "dashboard load event", "ms"),
                             ("pss", "PSS after load", "MiB")):
        values = {label: [r[key] for r in results[label]] for label in labels}
        medians = {label: statistics.median(v) for label, v in values.items()}
        cells = "".join(f"{medians[l]:9.1f} {unit:3} ({min(values[l]):.0f}..{max(values[l]):.0f})".rjust(26)
                        for l in labels)
        print(f"{title:22}{cells}{medians[labels[0]] / medians[labels[1]]:14.3f}"
              f"{medians[labels[0]] / medians[labels[2]]:12.3f}{medians[labels[0]] / medians[labels[3]]:16.3f}")
    print(f"{'processes in the tree':22}"
          + "".join(f"{statistics.median([r['processes'] for r in results[l]]):>26}" for l in labels))
