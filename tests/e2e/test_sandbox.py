"""The web process in the engine's sandbox: a mount namespace of its own
without the user's files, still a working dashboard, and a plain one where
the sandbox cannot start."""

import os
import stat

from test_web_process import web_processes

SECRET = "planted-secret-7f3a"
UNSANDBOXED = "sandbox: web content runs without the sandbox: "

# Tries every way a page has to a file it was not given: a file: frame, a
# fetch and a request for file: URLs, and a file input nobody chose from.
PROBE = """<!doctype html><html><body><input type=file id=pick><script>
var path = %r;
function attempt(start) {
  return new Promise(function (resolve) {
    try { start(resolve); } catch (e) { resolve("threw: " + e); }
    setTimeout(function () { resolve("no answer"); }, 3000);
  });
}
Promise.all([
  attempt(function (done) {
    fetch("file://" + path).then(function (r) { return r.text(); })
      .then(function (t) { done("fetched: " + t); }, function (e) { done("refused: " + e); });
  }),
  attempt(function (done) {
    var x = new XMLHttpRequest();
    x.onload = function () { done("loaded: " + x.responseText); };
    x.onerror = function () { done("refused"); };
    x.open("GET", "file://" + path);
    x.send();
  }),
  attempt(function (done) {
    var frame = document.createElement("iframe");
    frame.onload = function () {
      try { done("frame: " + frame.contentDocument.body.textContent); }
      catch (e) { done("frame closed: " + e); }
    };
    frame.src = "file://" + path;
    document.body.appendChild(frame);
  }),
  attempt(function (done) {
    var pick = document.getElementById("pick");
    pick.click();
    setTimeout(function () { done("files: " + pick.files.length); }, 500);
  })
]).then(function (results) {
  fetch("/__report", {method: "POST", body: JSON.stringify({tag: "probe", results: results})});
});
</script></body></html>"""


def mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


def plant_secret(h):
    path = os.path.join(h.home, "secret.txt")
    with open(path, "w") as f:
        f.write(SECRET)
    return path


def test_web_content_is_sandboxed(h):
    secret = plant_secret(h)
    h.page("/dashboard", PROBE % secret)
    for env, sandboxed in (({}, True), ({"TAVRIN_WEB_SANDBOX": "off"}, False)):
        app = h.start_app(env=env)
        app.window()
        results = h.wait_for_report("probe")["results"]
        assert not any(SECRET in result for result in results), results
        webs = h.wait_for(lambda: web_processes(app), message="no web process")
        for pid in webs:
            # Through the web process's own root: what it could open.
            visible = os.path.exists(f"/proc/{pid}/root{secret}")
            assert (mount_namespace(pid) != mount_namespace(app.pid)) == sandboxed, (env, pid)
            assert visible != sandboxed, (env, pid, visible)
            assert os.path.isdir(f"/proc/{pid}/root{h.data_dir}") or not sandboxed, (env, "data dir")
        assert UNSANDBOXED not in app.stderr, app.stderr
        app.stop()


def test_file_chooser_hands_the_chosen_file_to_the_sandboxed_page(h):
    chosen = os.path.join(h.home, "orders.csv")
    with open(chosen, "w") as f:
        f.write("id,qty\n1,300\n")
    h.page("/dashboard", """<!doctype html><html><body style="margin:0">
      <input type=file id=pick style="position:absolute;left:0;top:0;width:300px;height:100px">
      <script>
      var pick = document.getElementById("pick");
      pick.addEventListener("change", function () {
        var file = pick.files[0];
        file.text().then(function (text) {
          fetch("/__report", {method: "POST", body: JSON.stringify({tag: "chosen", name: file.name, text: text})});
        }, function (e) {
          fetch("/__report", {method: "POST", body: JSON.stringify({tag: "chosen", error: String(e)})});
        });
      });
      fetch("/__report", {method: "POST", body: JSON.stringify({tag: "ready"})});
      </script></body></html>""")
    h.start_wm()
    app = h.start_app()
    window = app.window()
    h.wait_for_report("ready")
    window.click(50, 50)
    # The engine's own chooser (GTK's dialog: the session has no portal).
    # Keys typed before its location entry has the focus go elsewhere, so the
    # path is typed again while the dialog stays open.
    h.wait_for(lambda: h.window_ids(pid=app.pid, name="Select File"), message="no file chooser")

    def choose():
        chosen_reports = [r for r in h.reports() if r.get("tag") == "chosen"]
        dialog = h.window_ids(pid=app.pid, name="Select File")
        if not chosen_reports and dialog:
            h.x("xdotool", "windowactivate", "--sync", str(dialog[0]))
            h.x("xdotool", "key", "ctrl+l")
            h.x("xdotool", "key", "ctrl+a")
            h.x("xdotool", "type", "--delay", "20", chosen)
            h.x("xdotool", "key", "Return")
        return chosen_reports
    report = h.wait_for(choose, timeout=60, interval=3)[0]
    assert report == {"tag": "chosen", "name": "orders.csv", "text": "id,qty\n1,300\n",
                      **{k: report[k] for k in ("_origin", "_scheme", "_port")}}, report
    assert mount_namespace(web_processes(app)[0]) != mount_namespace(app.pid)


# A seccomp filter that refuses new namespaces (unshare, and clone with any
# CLONE_NEW* flag; clone3 answers ENOSYS so that the C library falls back to
# clone), then runs the program: the sandbox tool cannot work under it.
DENY_NAMESPACES = r'''#!/usr/bin/python3
import ctypes, os, sys
class Filter(ctypes.Structure):
    _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte), ("k", ctypes.c_uint)]
class Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(Filter))]
LD, JEQ, JSET, RET = 0x20, 0x15, 0x45, 0x06
ALLOW, ERRNO = 0x7fff0000, 0x00050000
EPERM, ENOSYS = 1, 38
NEW_NAMESPACES = 0x7E020000
rules = [
    (LD, 0, 0, 4), (JEQ, 1, 0, 0xC000003E), (RET, 0, 0, ALLOW),     # x86-64 only
    (LD, 0, 0, 0),
    (JEQ, 0, 1, 272), (RET, 0, 0, ERRNO | EPERM),                   # unshare
    (JEQ, 0, 1, 435), (RET, 0, 0, ERRNO | ENOSYS),                  # clone3
    (JEQ, 0, 3, 56), (LD, 0, 0, 16), (JSET, 0, 1, NEW_NAMESPACES),  # clone(flags)
    (RET, 0, 0, ERRNO | EPERM),
    (RET, 0, 0, ALLOW),
]
program = (Filter * len(rules))(*[Filter(*rule) for rule in rules])
libc = ctypes.CDLL(None, use_errno=True)
assert libc.prctl(38, 1, 0, 0, 0) == 0                               # PR_SET_NO_NEW_PRIVS
fprog = Program(len(rules), program)
assert libc.prctl(22, 2, ctypes.byref(fprog), 0, 0) == 0, ctypes.get_errno()  # SECCOMP_MODE_FILTER
os.execv(sys.argv[1], sys.argv[1:])
'''


def test_where_the_sandbox_cannot_start_the_dashboard_shows_without_it(h):
    wrapper = os.path.join(h.tmp, "deny-namespaces")
    with open(wrapper, "w") as f:
        f.write(DENY_NAMESPACES)
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
    h.page("/dashboard", "<p>quotes</p><script>TavrinDesktop.app.getVersion().then(function (v) {"
                         "fetch('/__report',{method:'POST',body:JSON.stringify({tag:'loaded',version:v})})"
                         "})</script>")
    cases = (
        # No new namespaces at all (a seccomp filter, as some containers have).
        ({"binary": wrapper, "args": (h.binary,)}, "bubblewrap cannot make its namespaces here"),
        # Root with an accessibility bus: the engine's set-up would write
        # /.flatpak-info into the real root directory.
        ({"env": {"AT_SPI_BUS_ADDRESS": "unix:path=" + os.path.join(h.tmp, "no-bus")}},
         "running as root with an accessibility bus"),
    )
    for start, reason in cases:
        app = h.start_app(**start)
        app.window()
        assert h.wait_for_report("loaded")["version"], "the page API did not answer"
        lines = [line for line in app.stderr.splitlines() if line.startswith(UNSANDBOXED)]
        assert len(lines) == 1 and lines[0].startswith(UNSANDBOXED + reason), app.stderr
        web = h.wait_for(lambda: web_processes(app), message="no web process")[0]
        assert mount_namespace(web) == mount_namespace(app.pid)
        app.stop()
    assert not os.path.exists("/.flatpak-info")
