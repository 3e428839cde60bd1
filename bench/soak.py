"""Soak: the real tavrin-trading for a set time (SOAK_MINUTES, default 30)
against bench/live_dashboard.html updating ten times a second, with one
notification a second and ten page command calls a second, sampling the
program's own process (not WebKit's helpers) every SOAK_INTERVAL seconds
(default 10): anonymous resident memory (the heap: what a leak grows), PSS,
threads and open file descriptors. Runs inside the end-to-end sandbox with a
recording notification server (bench/soak.sh starts it):

    TAVRIN_BINARY=build/tavrin-trading SOAK_MINUTES=30 \\
      /usr/bin/python3 tests/e2e/run_case.py bench/soak.py measure

The summary fits a line through the samples after the first minute (start-up
and first caches settle then) and gives the growth per 10 minutes, and the
range of threads and descriptors over the same samples.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import live_reports  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WARM_UP = 60.0


def live_page():
    with open(os.path.join(HERE, "live_dashboard.html"), encoding="utf-8") as f:
        html = f.read()
    return html.replace("/*LIVE*/ { rate: 10, notifyEvery: 0, callsPerUpdate: 0, reportEvery: 1 }",
                        "{ rate: 10, notifyEvery: 10, callsPerUpdate: 1, reportEvery: 10 }")


def sample(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    with open(f"/proc/{pid}/smaps_rollup") as f:
        pss = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    return {"anon": int(fields["RssAnon"][0]) / 1024, "rss": int(fields["VmRSS"][0]) / 1024,
            "pss": pss / 1024, "threads": int(fields["Threads"][0]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def slope_per_10_min(points):
    """Least-squares slope of (seconds, value), per 600 s."""
    n = len(points)
    if n < 2:
        return 0.0
    mean_t = sum(t for t, _ in points) / n
    mean_v = sum(v for _, v in points) / n
    var = sum((t - mean_t) ** 2 for t, _ in points)
    return 600 * sum((t - mean_t) * (v - mean_v) for t, v in points) / var if var else 0.0



def measure(h):
    minutes = float(os.environ.get("SOAK_MINUTES", "30"))
    interval = float(os.environ.get("SOAK_INTERVAL", "10"))
    h.page("/dashboard", live_page())
    h.start_notification_server()
    app = h.start_app()
    app.window()
    h.wait_for(lambda: any(r.json().get("tag") == "live-loaded" for r in h.requests("/__report")),
               timeout=60, message="the live dashboard")
    started = time.monotonic()
    samples = []
    print(f"{'t (s)':>7}{'anon MiB':>10}{'RSS MiB':>9}{'PSS MiB':>9}{'threads':>9}{'fds':>6}"
          f"{'updates':>9}{'answers':>9}{'notified':>9}", flush=True)
    next_at = started
    while True:
        now = time.monotonic()
        if not app.running():
            raise AssertionError(f"tavrin-trading ended during the soak ({app.returncode}):\n"
                                 + app.stderr[-2000:])
        s = sample(app.pid)
        s["t"] = now - started
        samples.append(s)
        reports = live_reports(h)
        last = reports[-1] if reports else {}
        print(f"{s['t']:7.0f}{s['anon']:10.1f}{s['rss']:9.1f}{s['pss']:9.1f}{s['threads']:9}"
              f"{s['fds']:6}{last.get('updates', 0):9}{last.get('answers', 0):9}"
              f"{len(h.notifications()):9}", flush=True)
        if s["t"] >= minutes * 60:
            break
        next_at += interval
        time.sleep(max(0.0, next_at - time.monotonic()))

    settled = [s for s in samples if s["t"] >= WARM_UP] or samples
    reports = live_reports(h)
    last = reports[-1] if reports else {"t": 1, "updates": 0, "calls": 0, "answers": 0}
    app.stop()
    print(f"\nsoak of {samples[-1]['t'] / 60:.1f} min, {len(samples)} samples of the program's own "
          f"process; after the first minute:")
    for key, title in (("anon", "anonymous memory"), ("rss", "resident memory"), ("pss", "PSS")):
        values = [s[key] for s in settled]
        print(f"  {title:18} {values[0]:8.1f} -> {values[-1]:8.1f} MiB, "
              f"fitted growth {slope_per_10_min([(s['t'], s[key]) for s in settled]):+.2f} MiB per 10 min")
    for key in ("threads", "fds"):
        values = [s[key] for s in settled]
        print(f"  {key:18} {min(values)} .. {max(values)} (first {values[0]}, last {values[-1]})")
    print(f"  page: {last['updates'] / last['t']:.2f} updates/s, {last['calls']} command calls, "
          f"{last['answers']} answered, {len(h.notifications())} notifications delivered")
