#!/usr/bin/python3
"""`make run`: the real window against the stand-in dashboard (demo/), in the
same sandbox as the end-to-end tests.

    /usr/bin/python3 tests/e2e/run_demo.py build/tavrin-trading [--screenshot FILE]

With a reachable display the window opens there and runs until it is closed.
Without one it runs on Xvfb, waits until the dashboard is painted, saves a
screenshot (default: demo-screenshot.png beside the binary), prints its path
and closes the window.
"""

import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

# Background of the demo dashboard (demo/style.css, --bg).
DASHBOARD_BACKGROUND = (0x0F, 0x17, 0x20)


def display_reachable(display, xauthority):
    if not display:
        return False
    env = {"PATH": harness.TOOL_PATH, "DISPLAY": display}
    if xauthority:
        env["XAUTHORITY"] = xauthority
    try:
        return subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def on_term(signum, frame):
    raise SystemExit(f"stopped by signal {signum}")


def report_activity(h):
    for launch in h.launches():
        print(f"  opened outside: {launch['program']} {' '.join(launch['args'])}")
    for call in h.notifications():
        print(f"  notification: {call['summary']}: {call['body']}")


def run_on_display(h, display, xauthority):
    h.display = display
    h.extra_env = {"XAUTHORITY": xauthority} if xauthority else {}
    # Notifications go to a recorder on the sandbox's own bus; they and the
    # links opened outside are listed when the window closes.
    h.start_notification_server()
    app = h.start_app()
    print(f"Tavrin Trading is open on {display} against the stand-in dashboard "
          f"({h.url()}); close the window to end.", flush=True)
    status = app.proc.wait()
    report_activity(h)
    return 0 if status == 0 else 1


def run_headless(h, screenshot):
    h.start_wm()
    app = h.start_app()
    window = app.window(timeout=60)
    page = h.wait_for_report("dashboard-loaded", timeout=60)

    def painted():
        image = h.capture(window)
        return image.count(DASHBOARD_BACKGROUND) > image.width * image.height // 4
    h.wait_for(painted, timeout=60, interval=0.25, message="the dashboard to be painted")
    h.screenshot(screenshot)
    print(f"dashboard loaded: {page['href']} ({page['innerWidth']}x{page['innerHeight']})")
    print(f"screenshot: {screenshot}", flush=True)
    window.close()
    status = app.wait_exit(30)
    if status != 0:
        print(f"the application ended with status {status}:\n{app.stderr}", file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--screenshot", help="where to save the screenshot without a display")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    screenshot = os.path.abspath(args.screenshot or os.environ.get("TAVRIN_DEMO_SCREENSHOT") or
                                 os.path.join(os.path.dirname(binary), "demo-screenshot.png"))
    # The user's display and X cookie, looked up before HOME changes.
    display = os.environ.get("DISPLAY", "")
    xauthority = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
    if not os.path.exists(xauthority):
        xauthority = ""
    harness.enter_sandbox([os.path.abspath(__file__), binary, "--screenshot", screenshot])
    signal.signal(signal.SIGTERM, on_term)

    on_display = display_reachable(display, xauthority)
    h = harness.Harness(harness.Sandbox(), binary=binary, case_name="demo")
    try:
        if on_display:
            return run_on_display(h, display, xauthority)
        return run_headless(h, screenshot)
    except (TimeoutError, harness.HarnessError) as error:
        print(f"make run: {error}\n{h.diagnostics()}", file=sys.stderr)
        return 1
    finally:
        h.close()
        h.sandbox.remove()


if __name__ == "__main__":
    sys.exit(main())
