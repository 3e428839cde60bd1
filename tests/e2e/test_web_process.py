"""The web process under the window: the rendering path chosen for the
machine, and the page coming back when the web process dies."""

import os
import signal
import subprocess
import time

# Loads, asks the shell for its version, and says so; the same page before
# and after a crash, so each load is one report.
PAGE = """<!doctype html><html><body><p>orders</p><script>
var visits = Number(sessionStorage.getItem("visits") || 0) + 1;
sessionStorage.setItem("visits", visits);
TavrinDesktop.app.getVersion().then(function (v) { return v; }, function (e) { return "error: " + e; })
  .then(function (version) {
    fetch("/__report", {method: "POST", body: JSON.stringify({tag: "loaded", href: location.href,
                                                              version: version})});
  });
</script></body></html>"""


def web_processes(app):
    found = []
    for pid in app.tree_pids():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    found.append(pid)
        except OSError:
            pass
    return found


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def hide_gpu():
    """Makes this sandbox a machine without a GPU render node."""
    if os.path.isdir("/dev/dri"):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/dev/dri"], check=True)


def test_rendering_path_follows_the_machine_and_the_override(h):
    # WebKit's GPU compositing runs in "ThreadedCompositor" threads of the web
    # process; its CPU path has none.
    hide_gpu()
    h.page("/dashboard", "<p>quotes</p><script>fetch('/__report',{method:'POST',"
                         "body:JSON.stringify({tag:'loaded'})})</script>")
    for env, compositing in (({}, False), ({"TAVRIN_RENDERING": "gpu"}, True),
                             ({"TAVRIN_RENDERING": "cpu"}, False)):
        app = h.start_app(env=env)
        h.wait_for_report("loaded")
        web = h.wait_for(lambda: web_processes(app), message="the web process")
        names = thread_names(web[0])
        assert any("Compositor" in name for name in names) == compositing, (env, names)
        app.stop()


def test_killed_web_process_brings_the_page_back(h):
    h.page("/dashboard", "<script>location.href = '/dashboard/orders';</script>")
    h.page("/dashboard/orders", PAGE)
    app = h.start_app()
    window = app.window()
    first = h.wait_for_report("loaded")
    assert first["version"] == "0.2.0", first

    for pid in web_processes(app):
        os.kill(pid, signal.SIGKILL)
    killed = time.monotonic()
    again = h.wait_for_report("loaded", timeout=20)
    print(f"page back {time.monotonic() - killed:.2f} s after the kill")
    # The page the window was on, not the start URL, and the channel answers.
    assert again["href"] == h.url("/dashboard/orders"), again
    assert again["version"] == "0.2.0", again
    assert app.running() and window.mapped()
    assert h.window_ids(pid=app.pid) == [window.id]
    assert len(h.requests("/dashboard")) == 1


def test_web_process_dying_on_every_load_is_reloaded_with_growing_pauses(h):
    h.page("/dashboard", PAGE)
    app = h.start_app()
    window = app.window()
    h.wait_for_report("loaded")
    pauses = []
    for _ in range(4):
        for pid in web_processes(app):
            os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        count = len(h.requests("/dashboard"))
        request = h.wait_for_request("/dashboard", count=count + 1, timeout=30)
        pauses.append(request.time - killed)
        h.wait_for_report("loaded", timeout=30)
    print("pauses before the reloads:", ", ".join(f"{p:.2f} s" for p in pauses))
    # At once, then at least 1 s, 2 s and 4 s: never a tight loop.
    for pause, least in zip(pauses[1:], (1.0, 2.0, 4.0)):
        assert pause >= least - 0.05, pauses
    assert app.running() and window.mapped()


def test_page_past_the_memory_limit_is_ended_and_comes_back_with_one_notice(h):
    # The first load keeps every block it allocates (touched, so resident);
    # the page the engine reloads afterwards is a calm one.
    loads = []

    def dashboard(request):
        loads.append(request)
        leak = len(loads) == 1
        return ("<!doctype html><script>"
                f"fetch('/__report',{{method:'POST',body:JSON.stringify({{tag:'loaded',leak:{str(leak).lower()}}})}});"
                + ("var kept = []; setInterval(function () {"
                   " var block = new Uint8Array(16 << 20); block.fill(7); kept.push(block); }, 100);" if leak else "")
                + "</script>")

    h.route("/dashboard", handler=dashboard)
    h.start_notification_server()
    app = h.start_app(env={"TAVRIN_WEB_MEMORY_LIMIT_MIB": "256"})
    window = app.window()
    assert h.wait_for_report("loaded")["leak"] is True
    peak = 0

    def reloaded():
        nonlocal peak
        for pid in web_processes(app):
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    rss = next(int(line.split()[1]) for line in f if line.startswith("Rss:"))
                peak = max(peak, rss // 1024)
            except (OSError, StopIteration):
                pass  # ended between the listing and the read
        return [r for r in h.reports() if r.get("tag") == "loaded" and r["leak"] is False]

    h.wait_for(reloaded, timeout=60, message="the dashboard did not come back")
    print(f"web process seen at {peak} MiB at most")
    notices = h.wait_for_notifications(1)
    assert [n["body"] for n in notices] == ["Bảng giao dịch đã dùng quá giới hạn bộ nhớ nên đã được tải lại."], notices
    assert notices[0]["summary"] == "Tavrin Trading", notices
    # The engine looks every 5 s; the page adds 160 MiB a second.
    assert peak < 256 + 6 * 160, f"the web process reached {peak} MiB before it was ended"
    assert app.running() and window.mapped()
    assert len(h.notifications()) == 1, h.notifications()
