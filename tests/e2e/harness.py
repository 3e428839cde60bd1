"""End-to-end harness: a hermetic desktop around the real tavrin-trading binary.

The sandbox (private network, mount and PID namespaces, hosts file, CA bundle)
is entered once per process by `enter_sandbox`; `Harness` then gives a case
the stand-in dashboard, an X display, a session bus, recorders for
notifications and launchers, and a way to start and watch the application.
README.md in this folder documents the API.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "demo"))

import server as standin  # noqa: E402  (demo/server.py)

PYTHON = "/usr/bin/python3"  # Debian's, with python3-dbus and python3-gi
SANDBOX_FLAG = "TAVRIN_E2E_SANDBOX"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
TOOL_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"  # Debian's tools, not look-alikes in /usr/local
LAUNCHERS = ("xdg-open", "gio", "gnome-open", "kde-open6", "kde-open5", "kde-open")
NOBODY = 65534  # uid and gid of the unprivileged user that runs sway

HTTPS_PORT = 443
HTTP_PORT = 80
ALT_HTTPS_PORT = 8443
UNTRUSTED_HTTPS_PORT = 9443  # self-signed certificate outside the CA bundle

DEFAULT_HOST = "dashboard.tavrin.example"
DEFAULT_APP_ID = "com.tavrin.trading"


# A session bus that starts no services of its own (no accessibility bus, no
# dconf): what a case needs on it, it starts itself.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


# Xorg with the dummy driver: one screen whose RandR outputs can be laid out
# as several monitors (Xvfb cannot show more than one to GTK).
XORG_DUMMY_CONFIG = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "{mode}" {modeline}
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "{mode}"
    Virtual {virtual}
  EndSubSection
EndSection
"""


class HarnessError(Exception):
    pass


def dashboard_host():
    return os.environ.get("TAVRIN_DASHBOARD_HOST") or DEFAULT_HOST


def app_id():
    return os.environ.get("TAVRIN_APP_ID") or DEFAULT_APP_ID


def test_host_names(host=None):
    """Names that resolve to 127.0.0.1 inside the sandbox."""
    host = host or dashboard_host()
    return [host, "sub." + host, "www." + host, "other.example", "www.other.example", "localhost"]


# --- the sandbox -------------------------------------------------------------

def enter_sandbox(argv):
    """Re-executes argv inside fresh network, mount and PID namespaces unless
    this process already runs in one.  Killing the outer process kills every
    process of the sandbox (the inner one is its PID 1)."""
    if os.environ.get(SANDBOX_FLAG) == "1":
        return
    # SIGTERM (not SIGKILL) for the inner process, so that it can tear down.
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child=SIGTERM",
               "--mount-proc", "--propagation", "private"]
    if os.geteuid() != 0:
        command.insert(1, "--map-root-user")
    env = dict(os.environ, **{SANDBOX_FLAG: "1"})
    os.execvpe("unshare", command + [PYTHON] + argv, env)


def _run(*args, **kwargs):
    kwargs.setdefault("check", True)
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    try:
        return subprocess.run(list(args), **kwargs)
    except subprocess.CalledProcessError as error:
        raise HarnessError(f"{' '.join(args)} failed: {error.stderr.decode(errors='replace')}") from None


class Sandbox:
    """Namespace-wide set-up, done once by the PID 1 of the sandbox."""

    def __init__(self, host=None):
        if os.environ.get(SANDBOX_FLAG) != "1":
            raise HarnessError("Sandbox() outside the namespaces; call enter_sandbox first")
        self.host = host or dashboard_host()
        # Everything a case writes lives on a tmpfs that only this mount
        # namespace sees, so it vanishes even when the case is killed; only
        # the empty mount point can stay behind. (Not a tmpfs over all of /tmp:
        # the checkout and the X sockets may live there.)
        self.root = tempfile.mkdtemp(prefix="tavrin-e2e-")
        _run("mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", self.root)
        self._network()
        self._hosts()
        self._certificates()

    def remove(self):
        """Unmounts and removes the sandbox's folder (call last)."""
        subprocess.run(["umount", "--lazy", self.root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)

    def _network(self):
        _run("ip", "link", "set", "lo", "up")
        # GLib's resolver asks with AI_ADDRCONFIG, which finds nothing when
        # loopback is the only interface; nothing is ever sent to 192.0.2.1.
        _run("ip", "link", "add", "tvr0", "type", "veth", "peer", "name", "tvr1")
        _run("ip", "addr", "add", "192.0.2.1/32", "dev", "tvr0")
        _run("ip", "link", "set", "tvr0", "up")
        _run("ip", "link", "set", "tvr1", "up")

    def _hosts(self):
        path = os.path.join(self.root, "hosts")
        with open(path, "w") as f:
            f.write("127.0.0.1\t" + " ".join(test_host_names(self.host)) + "\n")
            f.write("::1\tip6-localhost ip6-loopback\n")
        _run("mount", "--bind", path, "/etc/hosts")

    def _certificates(self):
        d = os.path.join(self.root, "tls")
        os.mkdir(d)
        self.ca_cert = os.path.join(d, "ca.pem")
        self.cert = os.path.join(d, "server.pem")
        self.key = os.path.join(d, "server.key")
        self.untrusted_cert = os.path.join(d, "untrusted.pem")
        self.untrusted_key = os.path.join(d, "untrusted.key")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        names = test_host_names(self.host) + ["*." + self.host, "*.other.example"]
        san = "subjectAltName=" + ",".join("DNS:" + n for n in names) + ",IP:127.0.0.1"
        ext = os.path.join(d, "server.ext")
        with open(ext, "w") as f:
            f.write(san + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n")
        _run("openssl", "req", "-x509", *ec, "-keyout", os.path.join(d, "ca.key"), "-out", self.ca_cert,
             "-days", "3", "-subj", "/CN=Tavrin end-to-end test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _run("openssl", "req", *ec, "-keyout", self.key, "-out", os.path.join(d, "server.csr"),
             "-subj", "/CN=" + self.host)
        _run("openssl", "x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", self.ca_cert,
             "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial", "-days", "3",
             "-extfile", ext, "-out", self.cert)
        _run("openssl", "req", "-x509", *ec, "-keyout", self.untrusted_key, "-out", self.untrusted_cert,
             "-days", "3", "-subj", "/CN=" + self.host, "-addext", san)
        bundle = os.path.join(d, "ca-certificates.crt")
        system = ""
        if os.path.exists(SYSTEM_BUNDLE):
            with open(SYSTEM_BUNDLE) as f:
                system = f.read()
        with open(self.ca_cert) as f:
            ours = f.read()
        with open(bundle, "w") as f:
            f.write(system.rstrip("\n") + "\n" + ours)
        if not os.path.exists(SYSTEM_BUNDLE):
            os.makedirs(os.path.dirname(SYSTEM_BUNDLE), exist_ok=True)
            open(SYSTEM_BUNDLE, "a").close()
        _run("mount", "--bind", bundle, SYSTEM_BUNDLE)


# --- processes ---------------------------------------------------------------

class Process:
    """A child with its output in files."""

    def __init__(self, name, argv, env, cwd, log_dir, stdin=subprocess.DEVNULL, pass_fds=()):
        self.name = name
        self.argv = argv
        self.stdout_path = os.path.join(log_dir, name + ".out")
        self.stderr_path = os.path.join(log_dir, name + ".err")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin, stdout=out,
                                         stderr=err, pass_fds=pass_fds)
        self.pid = self.proc.pid
        self.started = time.monotonic()

    @property
    def stdout(self):
        return _read_text(self.stdout_path)

    @property
    def stderr(self):
        return _read_text(self.stderr_path)

    @property
    def returncode(self):
        return self.proc.poll()

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=20):
        """Exit status; a death by signal N gives -N."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} (pid {self.pid}) still running after {timeout}s") from None

    def stop(self, grace=3.0):
        if self.proc.poll() is not None:
            return self.proc.returncode
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(grace)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def _read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return ""


class App(Process):
    """A running tavrin-trading process."""

    def __init__(self, harness, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.h = harness

    def window(self, timeout=30, visible=True):
        """The application's top-level window, once it exists (and is mapped)."""
        def find():
            if not self.running():
                raise HarnessError(f"{self.name} exited ({self.returncode}) before showing a window:\n"
                                   + self.stderr[-2000:])
            ids = self.h.window_ids(pid=self.pid, visible=visible)
            return Window(self.h, ids[0]) if ids else None
        return self.h.wait_for(find, timeout, message=f"a window of {self.name}")

    def tree_pids(self):
        """This process and its descendants (WebKit's helper processes)."""
        return [self.pid] + _descendants(self.pid)

    def stop(self, grace=3.0):
        """SIGTERM (the program exits cleanly), then SIGKILL; returns once WebKit's
        helper processes have gone too, so that none still writes to the
        case's folders."""
        helpers = _descendants(self.pid) if self.running() else []
        status = super().stop(grace)
        deadline = time.monotonic() + grace
        while helpers and time.monotonic() < deadline:
            helpers = [pid for pid in helpers if _alive(pid)]
            if helpers:
                time.sleep(0.05)
        for pid in helpers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return status

    def pss_kib(self):
        """Proportional set size of the whole process tree, KiB."""
        total = 0
        for pid in self.tree_pids():
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    for line in f:
                        if line.startswith("Pss:"):
                            total += int(line.split()[1])
                            break
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                pass
        return total


def _alive(pid):
    """Running, not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Window:
    """An X window, queried and driven with xdotool, xwininfo, xprop and wmctrl."""

    def __init__(self, harness, wid):
        self.h = harness
        self.id = int(wid)

    def __repr__(self):
        return f"<Window 0x{self.id:x}>"

    def _info(self):
        text = self.h.x("xwininfo", "-id", str(self.id))
        values = {}
        for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"),
                             ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                             ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)"),
                             ("map_state", r"Map State:\s+(\w+)")):
            m = re.search(pattern, text)
            values[key] = (int(m.group(1)) if key != "map_state" else m.group(1)) if m else None
        return values

    def title(self):
        out = self.h.x("xprop", "-id", str(self.id), "-notype", "_NET_WM_NAME")
        m = re.search(r'= "(.*)"\s*$', out, re.S)
        return json.loads('"' + m.group(1) + '"') if m else None

    def size(self):
        """Client-area size in pixels."""
        info = self._info()
        return info["width"], info["height"]

    def position(self):
        info = self._info()
        return info["x"], info["y"]

    def mapped(self):
        return self._info()["map_state"] == "IsViewable"

    def frame_extents(self):
        """(left, right, top, bottom) of the window manager's frame."""
        out = self.property("_NET_FRAME_EXTENTS")
        values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
        return tuple(values) if len(values) == 4 else (0, 0, 0, 0)

    def frame_position(self):
        """Top-left corner of the frame (the outer window) on the desktop."""
        x, y = self.position()
        left, _, top, _ = self.frame_extents()
        return x - left, y - top

    def normal_hints(self):
        """WM_NORMAL_HINTS as {'min': (w, h), 'max': ..., 'base': ...} (missing keys absent)."""
        out = self.h.x("xprop", "-id", str(self.id), "WM_NORMAL_HINTS")
        hints = {}
        for key, label in (("min", "minimum size"), ("max", "maximum size"), ("base", "base size")):
            m = re.search(r"program specified " + label + r": (\d+) by (\d+)", out)
            if m:
                hints[key] = (int(m.group(1)), int(m.group(2)))
        return hints

    def icons(self):
        """Images in _NET_WM_ICON: [(width, height, [ARGB pixel, ...]), ...]."""
        out = self.h.x("xprop", "-id", str(self.id), "-notype", "-f", "_NET_WM_ICON", "32c",
                       "=$0+", "_NET_WM_ICON")
        if "=" not in out or "not found" in out:
            return []
        values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])]
        icons, at = [], 0
        while at + 2 <= len(values):
            w, h = values[at], values[at + 1]
            if w <= 0 or h <= 0 or at + 2 + w * h > len(values):
                break
            icons.append((w, h, values[at + 2:at + 2 + w * h]))
            at += 2 + w * h
        return icons

    def icon_sizes(self):
        return [(w, h) for w, h, _ in self.icons()]

    def property(self, name):
        return self.h.x("xprop", "-id", str(self.id), "-notype", name)

    def net_wm_state(self):
        out = self.property("_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_\w+", out))

    # --- input and window-manager requests ---------------------------------
    def resize(self, width, height):
        self.h.x("xdotool", "windowsize", str(self.id), str(width), str(height))

    def move(self, x, y):
        self.h.x("xdotool", "windowmove", str(self.id), str(x), str(y))

    def activate(self, timeout=10):
        """Asks the window manager to focus the window; returns once it is the active one."""
        self.h.x("xdotool", "windowactivate", str(self.id), check=False)
        self.h.wait_for(self.is_active, timeout, message=f"{self} to become active")

    def is_active(self):
        out = self.h.x("xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW", check=False)
        m = re.search(r"window id # (0x[0-9a-f]+)", out)
        return bool(m) and int(m.group(1), 16) == self.id

    def minimize(self):
        self.h.x("xdotool", "windowminimize", "--sync", str(self.id))

    def key(self, *keys):
        """xdotool key names, e.g. "ctrl+r", "Return"."""
        self.h.x("xdotool", "key", "--clearmodifiers", "--window", str(self.id), *keys)

    def type(self, text):
        self.h.x("xdotool", "type", "--window", str(self.id), "--delay", "20", text)

    def click(self, x, y, button=1, modifiers=()):
        """Clicks at (x, y) relative to the client area's top left corner."""
        self.h.x("xdotool", "mousemove", "--window", str(self.id), "--sync", str(x), str(y))
        for m in modifiers:
            self.h.x("xdotool", "keydown", m)
        try:
            self.h.x("xdotool", "click", str(button))
        finally:
            for m in modifiers:
                self.h.x("xdotool", "keyup", m)

    def close(self):
        """Asks the window manager to close the window, as its close button does."""
        self.h.x("wmctrl", "-i", "-c", hex(self.id))

    def wm_action(self, *args):
        """wmctrl with this window selected, e.g. wm_action("-b", "add,maximized_vert")."""
        self.h.x("wmctrl", "-i", "-r", hex(self.id), *args)


# --- the harness -------------------------------------------------------------

class Harness:
    """One end-to-end case's world; see README.md."""

    def __init__(self, sandbox, binary=None, case_name="case"):
        self.sandbox = sandbox
        self.binary = binary or os.environ.get("TAVRIN_BINARY")
        self.host = sandbox.host
        self.app_id = app_id()
        self.case_name = case_name
        self.tmp = tempfile.mkdtemp(prefix="case-", dir=sandbox.root)
        self.logs = os.path.join(self.tmp, "logs")
        os.mkdir(self.logs)
        self.home = self._dir("home")
        self.xdg_data_home = self._dir("home/.local/share")
        self.xdg_config_home = self._dir("home/.config")
        self.xdg_cache_home = self._dir("home/.cache")
        self.xdg_runtime_dir = self._dir("runtime", mode=0o700)
        self.tmpdir = self._dir("tmp")
        self.bin = self._dir("bin")
        self.data_dir = os.path.join(self.xdg_data_home, self.app_id)
        self.config_dir = os.path.join(self.xdg_config_home, self.app_id)
        self.display = None
        self.wayland_display = None
        self.bus_address = None
        self.system_bus_address = None
        self.extra_env = {}  # added to the environment of the app and of the X tools
        self._processes = []
        self._app_count = 0
        self._hidden = set()
        self._reports_taken = 0
        self._notification_log = os.path.join(self.logs, "notifications.jsonl")
        self.notification_server = None
        self._launch_log = os.path.join(self.logs, "launches.jsonl")
        self.launch_log = self._launch_log
        # A real ELF program that appends its run to the launch log named by
        # TAVRIN_E2E_LAUNCH_LOG; what update cases install and restart into.
        self.recorder = os.environ.get("TAVRIN_E2E_RECORDER")
        self._fake = {"log": self._launch_log, "programs": {}}
        for name in LAUNCHERS:
            self.fake_program(name)
        self.server = standin.StandInServer()
        tls = (sandbox.cert, sandbox.key)
        self.server.listen(HTTPS_PORT, tls=tls)
        self.server.listen(HTTP_PORT)
        self.server.listen(ALT_HTTPS_PORT, tls=tls)
        self.server.listen(UNTRUSTED_HTTPS_PORT, tls=(sandbox.untrusted_cert, sandbox.untrusted_key))

    def _dir(self, rel, mode=0o755):
        path = os.path.join(self.tmp, rel)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    # --- waiting -------------------------------------------------------------
    @staticmethod
    def wait_for(condition, timeout=20, interval=0.05, message=None):
        """Polls condition() until it returns something truthy, which is returned;
        raises TimeoutError after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise TimeoutError(f"timed out after {timeout}s waiting for "
                                   + (message or getattr(condition, "__name__", "condition")))
            time.sleep(interval)

    # --- the stand-in dashboard ---------------------------------------------
    def url(self, path="/dashboard", host=None, scheme="https", port=None):
        host = host or self.host
        default = {"https": HTTPS_PORT, "http": HTTP_PORT}.get(scheme)
        netloc = host if port in (None, default) else f"{host}:{port}"
        return f"{scheme}://{netloc}{path}"

    def route(self, path, body=b"", status=200, headers=None, content_type=None, handler=None,
              host=None, prefix=False, delay=0.0):
        """Answers requests for `path` (on every host and port unless `host` is given).
        `body` may be bytes, str (served as HTML) or a dict/list (served as JSON);
        `handler(request)` may return a Response, a (status, body[, headers[, content_type]])
        tuple, or a str/bytes body."""
        self.server.route(path, body, status, headers, content_type, handler, host, prefix, delay)

    def page(self, path, html, host=None, headers=None):
        """Serves an HTML page (UTF-8)."""
        self.route(path, html, headers=headers, host=host, content_type="text/html; charset=utf-8")

    def requests(self, path=None, host=None):
        return self.server.requests(path, host)

    def wait_for_request(self, path, timeout=20, host=None, count=1):
        """The count-th request for path (waits for it)."""
        found = self.server.wait(lambda: len(self.server.requests(path, host)) >= count, timeout)
        if not found:
            raise TimeoutError(f"timed out after {timeout}s waiting for request {count} of {path}; "
                               f"seen: {[r.target for r in self.server.requests()]}")
        return self.server.requests(path, host)[count - 1]

    def reports(self):
        return self.server.reports()

    def wait_for_report(self, match=None, timeout=30):
        """Next report (JSON posted to /__report) not yet returned by this method
        that matches: None (any), a str (report["tag"] equals it), a dict (a
        subset of the report) or a callable predicate."""
        def matches(report):
            if match is None:
                return True
            if isinstance(match, str):
                return isinstance(report, dict) and report.get("tag") == match
            if isinstance(match, dict):
                return isinstance(report, dict) and all(report.get(k) == v for k, v in match.items())
            return match(report)

        def pick():
            reports = self.server.reports()
            for index in range(self._reports_taken, len(reports)):
                if matches(reports[index]):
                    return (index, reports[index])
            return None
        found = self.server.wait(pick, timeout)
        if not found:
            raise TimeoutError(f"timed out after {timeout}s waiting for a report matching {match!r}; "
                               f"reports so far: {self.server.reports()}")
        index, report = found
        self._reports_taken = index + 1
        return report

    # --- display, window manager, bus --------------------------------------
    def start_display(self, width=1920, height=1200, monitors=1):
        """Starts an X server on a free display; returns ":N".  One monitor: Xvfb.
        More: Xorg's dummy driver, whose RandR outputs DUMMY0, DUMMY1, ... are
        laid out left to right, each width x height (see remove_monitor)."""
        if self.display:
            return self.display
        # The server's socket file in a folder of this case's own: the
        # sandboxed web process reaches X only through that file (it has no
        # network namespace to share the abstract socket with), and another
        # case's server must not be behind the same name.
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        _run("mount", "-t", "tmpfs", "-o", "mode=1777,size=64k", "tmpfs", "/tmp/.X11-unix")
        read_fd, write_fd = os.pipe()
        if monitors == 1:
            proc = self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                        f"{width}x{height}x24", "-dpi", "96", "-nolisten", "tcp",
                                        "-noreset"], pass_fds=(write_fd,))
        else:
            proc = self._spawn_xorg_dummy(write_fd, width, height, monitors)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or not proc.running():
                raise HarnessError("Xvfb did not start:\n" + proc.stderr)
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()
        for index in range(1, monitors):
            # Every output shows the one mode the configuration gives.
            output = f"DUMMY{index}"
            self.x("xrandr", "--addmode", output, f"{width}x{height}")
            self.x("xrandr", "--output", output, "--mode", f"{width}x{height}", "--right-of",
                   f"DUMMY{index - 1}")
        if monitors > 1:
            self.wait_for(lambda: self.monitors() and len(self.monitors()) == monitors, 10,
                          message=f"{monitors} monitors")
        return self.display

    def _spawn_xorg_dummy(self, write_fd, width, height, monitors):
        config_dir = self._dir("xorg")
        config = os.path.join(config_dir, "xorg.conf")
        # A reduced-blanking-free CVT mode, so that the dummy monitor accepts it.
        modeline = {(1920, 1200): "193.25 1920 2056 2264 2608 1200 1203 1209 1235 -hsync +vsync",
                    (1920, 1080): "173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync"}
        line = modeline.get((width, height))
        if line is None:
            raise HarnessError(f"no mode line for {width}x{height} monitors")
        with open(config, "w") as f:
            f.write(XORG_DUMMY_CONFIG.format(mode=f"{width}x{height}", modeline=line,
                                             virtual=f"{width * monitors} {height}"))
        return self._spawn("xorg", ["Xorg", "-displayfd", str(write_fd), "-config", config,
                                    "-configdir", self._dir("xorg/conf.d"), "-logfile",
                                    os.path.join(self.logs, "xorg.log"), "-nolisten", "tcp",
                                    "-noreset", "-novtswitch", "-sharevts", "-dpi", "96"],
                           pass_fds=(write_fd,))

    def monitors(self):
        """Active monitors as [(x, y, width, height)], in RandR's order."""
        out = self.x("xrandr", "--listactivemonitors", check=False)
        return [(int(x), int(y), int(w), int(h)) for w, h, x, y in
                re.findall(r"(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", out)]

    def remove_monitor(self, index):
        """Switches off monitor `index` (1, 2, ...; not the first): as if it
        were unplugged, the desktop shrinks to the monitors left."""
        count = len(self.monitors())
        self.x("xrandr", "--output", f"DUMMY{index}", "--off")
        self.wait_for(lambda: len(self.monitors()) == count - 1, 10, message="monitor removed")

    # --- file systems -----------------------------------------------------------
    def mount_tmpfs(self, path, size_kib):
        """A tmpfs of size_kib KiB at path (created if missing), visible to this case only."""
        os.makedirs(path, exist_ok=True)
        _run("mount", "-t", "tmpfs", "-o", f"size={size_kib}k,mode=755", "tmpfs", path)

    def make_read_only(self, path):
        """Remounts path (a directory) read-only, even for root."""
        _run("mount", "--bind", path, path)
        _run("mount", "-o", "remount,bind,ro", path)

    def start_wm(self):
        """Starts openbox on the display and waits until it manages windows."""
        self.start_display()
        self._spawn("openbox", ["openbox", "--sm-disable"], env=self.tool_env())
        self.wait_for(lambda: "window id #" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                      20, message="openbox to start")

    def start_wayland(self):
        """Starts a headless Wayland compositor (sway: wlroots, with
        xdg-activation-v1) as the user nobody, since sway refuses root;
        returns its socket's path for WAYLAND_DISPLAY. The program goes
        on it with start_app(display=False, env={"WAYLAND_DISPLAY": path,
        "GDK_BACKEND": "wayland"})."""
        if self.wayland_display:
            return self.wayland_display
        # Outside self.tmp (private to root), so that nobody can reach it.
        runtime = tempfile.mkdtemp(prefix="wayland-", dir=self.sandbox.root)
        config = os.path.join(runtime, "sway.conf")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x800\n")
        for path in (runtime, config):
            os.chown(path, NOBODY, NOBODY)
        os.chmod(runtime, 0o700)
        env = {"PATH": TOOL_PATH, "HOME": runtime, "XDG_RUNTIME_DIR": runtime,
               "WLR_BACKENDS": "headless", "WLR_HEADLESS_OUTPUTS": "1", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        proc = self._spawn("sway", ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                    "sway", "--config", config], env=env)
        socket = os.path.join(runtime, "wayland-1")
        self.wait_for(lambda: os.path.exists(socket) or not proc.running(), 20, message="sway")
        if not proc.running():
            raise HarnessError("sway failed:\n" + proc.stderr)
        self.wayland_display = socket
        return socket

    def start_bus(self):
        """Starts a private session bus; returns its address."""
        if self.bus_address:
            return self.bus_address
        path = os.path.join(self.xdg_runtime_dir, "bus")
        config = os.path.join(self.tmp, "session-bus.conf")
        services = self._dir("bus-services")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(address="unix:path=" + path, services=services))
        proc = self._spawn("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork",
                                    "--nopidfile"], env=self.tool_env(bus=False))
        self.wait_for(lambda: os.path.exists(path) or not proc.running(), 20,
                      message="the session bus")
        if not proc.running():
            raise HarnessError("dbus-daemon failed:\n" + proc.stderr)
        self.bus_address = "unix:path=" + path
        return self.bus_address

    def start_system_bus(self):
        """Starts a private bus that the app takes for the system bus
        (DBUS_SYSTEM_BUS_ADDRESS) and a logind stand-in on it; returns the address."""
        if self.system_bus_address:
            return self.system_bus_address
        path = os.path.join(self.tmp, "system-bus")
        config = os.path.join(self.tmp, "system-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(address="unix:path=" + path, services=self._dir("system-bus-services")))
        proc = self._spawn("system-bus", ["dbus-daemon", "--config-file=" + config, "--nofork",
                                          "--nopidfile"], env=self.tool_env(bus=False))
        self.wait_for(lambda: os.path.exists(path) or not proc.running(), 20, message="the system bus")
        if not proc.running():
            raise HarnessError("dbus-daemon failed:\n" + proc.stderr)
        self.system_bus_address = "unix:path=" + path
        logind = self._spawn("logind", [PYTHON, os.path.join(HERE, "logind_standin.py"),
                                        "--address", self.system_bus_address], env=self.tool_env(bus=False))
        self.wait_for(lambda: "ready" in logind.stdout or not logind.running(), 20, message="the logind stand-in")
        if not logind.running():
            raise HarnessError("logind stand-in failed:\n" + logind.stderr)
        self.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        return self.system_bus_address

    def resume_from_sleep(self, spoofed=False):
        """logind's PrepareForSleep(false), as when the machine wakes; spoofed=True
        sends the same signal from a peer that does not own logind's name."""
        env = self.tool_env(bus=False)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.system_bus_address  # dbus-send registers only with --session
        if spoofed:
            _run("dbus-send", "--session", "--type=signal", "/org/freedesktop/login1",
                 "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false", env=env)
            return
        _run("dbus-send", "--session", "--type=method_call", "--print-reply", "--dest=org.freedesktop.login1",
             "/org/freedesktop/login1", "org.tavrin.Test.EmitPrepareForSleep", "boolean:false", env=env)

    # --- the network ---------------------------------------------------------
    def network_down(self):
        """As if the Wi-Fi went away and the dashboard with it: no address
        but loopback (names no longer resolve), no default route, and the
        stand-in host stops answering and drops its open connections."""
        _run("ip", "route", "flush", "dev", "tvr0")
        _run("ip", "addr", "flush", "dev", "tvr0")
        _run("ip", "link", "set", "tvr0", "down")
        self.server.pause()

    def network_up(self, default_route=True):
        """Undoes network_down(), and adds a default route, so that the
        desktop's network monitor sees a network come up (without it, the
        monitor keeps saying there is none)."""
        self.server.resume()
        _run("ip", "addr", "add", "192.0.2.1/32", "dev", "tvr0")
        _run("ip", "link", "set", "tvr0", "up")
        if default_route:
            _run("ip", "route", "add", "default", "dev", "tvr0")

    def start_notification_server(self, fail=False, capabilities=("body", "actions")):
        """Owns org.freedesktop.Notifications on the session bus and records each
        Notify/CloseNotification call (see notifications()).  fail=True answers
        Notify with a D-Bus error."""
        self.start_bus()
        argv = [PYTHON, os.path.join(HERE, "notification_server.py"), "--log", self._notification_log,
                "--capabilities", ",".join(capabilities)]
        if fail:
            argv.append("--fail")
        proc = self._spawn("notifications", argv, env=self.tool_env())
        self.wait_for(lambda: "ready" in proc.stdout or not proc.running(), 20,
                      message="the notification server")
        if not proc.running():
            raise HarnessError("notification server failed:\n" + proc.stderr)
        self.notification_server = NotificationServer(self, proc)
        return self.notification_server

    def notifications(self, method="Notify"):
        """Recorded calls, oldest first: dicts with the call's arguments by name
        (app_name, replaces_id, app_icon, summary, body, actions, hints,
        expire_timeout), "id", the id that was answered, "time" (monotonic) and
        "wall" (time.time(), to compare with a page's performance.timeOrigin)."""
        return [c for c in _read_jsonl(self._notification_log) if method is None or c["method"] == method]

    def wait_for_notifications(self, count=1, timeout=20, method="Notify"):
        return self.wait_for(lambda: len(self.notifications(method)) >= count and self.notifications(method),
                             timeout, message=f"{count} {method} call(s)")

    # --- recorded programs ---------------------------------------------------
    def fake_program(self, name, exit_code=0, delay=0.0, stdout="", stdin=False, replace=(),
                     output_bytes=0):
        """Puts a recording program `name` first on the application's PATH.
        It appends {"program", "args", "cwd", "time", "files"} as a JSON line to
        the launch log ("files": SHA-256 of each argument that names a file;
        with `stdin`, also "stdin": its standard input as text), replaces each
        target of the (source, target) pairs in `replace` by a copy of the
        source, writes `output_bytes` to both output streams, prints `stdout`,
        sleeps `delay` seconds and exits with `exit_code`. Calling again
        changes the behaviour for later runs."""
        self._hidden.discard(name)
        self._fake["programs"][name] = {"exit": exit_code, "delay": delay, "stdout": stdout,
                                        "stdin": stdin, "replace": [list(p) for p in replace],
                                        "output_bytes": output_bytes}
        target = os.path.join(self.bin, name)
        if not os.path.lexists(target):
            os.symlink(os.path.join(HERE, "fake_program.py"), target)
        with open(os.path.join(self.bin, ".fake.json.tmp"), "w") as f:
            json.dump(self._fake, f)
        os.replace(os.path.join(self.bin, ".fake.json.tmp"), os.path.join(self.bin, ".fake.json"))

    def remove_program(self, name):
        """Makes `name` absent from the application's PATH: no fake, and the
        system's own copy (e.g. /usr/bin/gio) hidden as well."""
        self._fake["programs"].pop(name, None)
        target = os.path.join(self.bin, name)
        if os.path.lexists(target):
            os.unlink(target)
        self._hidden.add(name)

    def launches(self, program=None):
        """Recorded runs of fake programs, oldest first."""
        return [c for c in _read_jsonl(self._launch_log) if program is None or c["program"] == program]

    def wait_for_launches(self, count=1, timeout=20, program=None):
        return self.wait_for(lambda: len(self.launches(program)) >= count and self.launches(program),
                             timeout, message=f"{count} launch(es) of {program or 'any program'}")

    def _app_path(self):
        if not self._hidden:
            return self.bin + ":" + SYSTEM_PATH
        # A directory of links to the system's programs, less the hidden ones.
        farm = os.path.join(self.tmp, "sysbin")
        shutil.rmtree(farm, ignore_errors=True)
        os.mkdir(farm)
        for directory in SYSTEM_PATH.split(":"):
            if not os.path.isdir(directory):
                continue
            for entry in os.listdir(directory):
                link = os.path.join(farm, entry)
                if entry not in self._hidden and not os.path.lexists(link):
                    os.symlink(os.path.join(directory, entry), link)
        return self.bin + ":" + farm

    # --- the application ------------------------------------------------------
    def app_env(self, display=True, bus=True):
        env = {
            "HOME": self.home,
            "USER": "trader", "LOGNAME": "trader",
            "XDG_DATA_HOME": self.xdg_data_home,
            "XDG_CONFIG_HOME": self.xdg_config_home,
            "XDG_CACHE_HOME": self.xdg_cache_home,
            "XDG_RUNTIME_DIR": self.xdg_runtime_dir,
            "TMPDIR": self.tmpdir,
            "PATH": self._app_path(),
            "LANG": "C.UTF-8",
            # No accessibility bus or dconf in the sandbox; GTK would otherwise
            # wait for them on the session bus.
            "NO_AT_BRIDGE": "1",
            # The same for WebKit: its sandboxed web process would otherwise
            # warn that it cannot reach the accessibility bus.
            "WEBKIT_A11Y_BUS_ADDRESS": "",
            "GSETTINGS_BACKEND": "memory",
        }
        if display:
            env["DISPLAY"] = self.start_display()
        env.update(self.extra_env)
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus()
        return env

    def start_app(self, args=(), env=None, display=True, bus=True, cwd=None, binary=None):
        """Starts the application.  env entries override the defaults (a value of
        None removes the variable).  Returns an App."""
        full_env = self.app_env(display=display, bus=bus)
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        self._app_count += 1
        binary = binary or self.binary
        if not binary:
            raise HarnessError("no binary: set TAVRIN_BINARY")
        app = App(self, f"app{self._app_count}", [binary, *args], full_env, cwd or self.home, self.logs)
        self._processes.append(app)
        return app

    # --- X tools --------------------------------------------------------------
    def tool_env(self, bus=True):
        env = {"HOME": self.home, "PATH": TOOL_PATH, "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": self.xdg_runtime_dir, "XDG_CONFIG_HOME": self.xdg_config_home}
        if self.display:
            env["DISPLAY"] = self.display
        env.update(self.extra_env)
        if bus and self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def x(self, *argv, check=True, timeout=20):
        """Runs an X client (xdotool, xprop, ...) against the display; returns stdout."""
        self.start_display()
        result = subprocess.run(list(argv), env=self.tool_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=timeout)
        if check and result.returncode != 0:
            raise HarnessError(f"{' '.join(argv)} failed ({result.returncode}): "
                               f"{result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    def window_ids(self, pid=None, name=None, visible=True):
        """Top-level client windows (with a title), optionally of one process
        or with a title matching the regular expression `name`."""
        argv = ["xdotool", "search", "--all"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", name if name is not None else "."]
        out = self.x(*argv, check=False)
        ids = [int(line) for line in out.split() if line.isdigit()]
        if not visible:
            # GTK's hidden client-leader window carries the pid and a name too.
            ids = [i for i in ids if "_NET_WM_WINDOW_TYPE_" in
                   self.x("xprop", "-id", str(i), "_NET_WM_WINDOW_TYPE", check=False)]
        return ids

    def screenshot(self, path=None, window=None):
        """PNG of the whole screen (or of one window); returns its path."""
        path = path or os.path.join(self.logs, f"screen-{time.monotonic():.3f}.png")
        self.x("import", "-window", "root" if window is None else str(int(getattr(window, "id", window))),
               path)
        return path

    def capture(self, window=None):
        """The screen (or one window) as an Image of RGB pixels."""
        target = "root" if window is None else str(int(getattr(window, "id", window)))
        out = subprocess.run(["import", "-window", target, "-depth", "8", "ppm:-"], env=self.tool_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20, check=True).stdout
        return Image.from_ppm(out)

    # --- teardown -------------------------------------------------------------
    def _spawn(self, name, argv, env=None, pass_fds=()):
        proc = Process(name, argv, env or self.tool_env(), self.tmp, self.logs, pass_fds=pass_fds)
        self._processes.append(proc)
        return proc

    def diagnostics(self):
        """Text that helps explain a failure."""
        lines = []
        for proc in self._processes:
            lines.append(f"--- {proc.name}: {' '.join(proc.argv)} -> {proc.returncode}")
            for stream in ("stdout", "stderr"):
                text = getattr(proc, stream).strip()
                if text:
                    lines.append(f"[{stream}]\n" + text[-3000:])
        lines.append("--- requests: " + ", ".join(f"{r.method} {r.scheme}://{r.headers.get('Host')}{r.target}"
                                                 for r in self.server.requests()))
        lines.append("--- reports: " + json.dumps(self.server.reports(), ensure_ascii=False)[:4000])
        if os.path.exists(self._launch_log):
            lines.append("--- launches: " + json.dumps(self.launches()))
        if os.path.exists(self._notification_log):
            lines.append("--- notifications: " + json.dumps(self.notifications(None), ensure_ascii=False))
        return "\n".join(lines)

    def save_artifacts(self, directory):
        """Copies logs (and a screenshot when a display runs) to directory."""
        os.makedirs(directory, exist_ok=True)
        if self.display:
            try:
                self.screenshot(os.path.join(self.logs, "final-screen.png"))
            except Exception:
                pass
        for name in os.listdir(self.logs):
            shutil.copy(os.path.join(self.logs, name), directory)
        with open(os.path.join(directory, "diagnostics.txt"), "w") as f:
            f.write(self.diagnostics())

    def close(self):
        # Applications first, so they do not see their display or bus vanish.
        for proc in [p for p in self._processes if isinstance(p, App)] + \
                    [p for p in reversed(self._processes) if not isinstance(p, App)]:
            try:
                proc.stop()
            except Exception:
                pass
        self.server.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class NotificationServer:
    def __init__(self, harness, proc):
        self.h = harness
        self.proc = proc

    def _emit(self, member, *args):
        _run("dbus-send", "--session", "--type=method_call", "--print-reply",
             "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.tavrin.Test." + member, *args, env=self.h.tool_env())

    def invoke_action(self, notification_id, action_key, activation_token=None):
        """Emits ActionInvoked(id, key), as when the user picks an action; with
        an activation_token, ActivationToken(id, token) just before it, as
        servers of Desktop Notifications 1.2 do."""
        if activation_token is not None:
            self._emit("EmitActivationToken", f"uint32:{notification_id}", f"string:{activation_token}")
        self._emit("EmitActionInvoked", f"uint32:{notification_id}", f"string:{action_key}")

    def close_notification(self, notification_id, reason=2):
        """Emits NotificationClosed(id, reason)."""
        self._emit("EmitNotificationClosed", f"uint32:{notification_id}", f"uint32:{reason}")


class Image:
    """RGB pixels of a capture; pixel(x, y) -> (r, g, b)."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def from_ppm(cls, blob):
        fields, at = [], 0
        while len(fields) < 4:  # magic, width, height, maxval; '#' comments allowed
            while blob[at:at + 1].isspace():
                at += 1
            if blob[at:at + 1] == b"#":
                at = blob.index(b"\n", at) + 1
                continue
            end = at
            while not blob[end:end + 1].isspace():
                end += 1
            fields.append(blob[at:end])
            at = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise HarnessError(f"unexpected capture format {fields}")
        width, height = int(fields[1]), int(fields[2])
        return cls(width, height, blob[at + 1:at + 1 + width * height * 3])

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.data[at:at + 3])

    def count(self, color, tolerance=8, step=4):
        """Roughly how many pixels (sampled every `step`) are within tolerance of color."""
        n = 0
        for y in range(0, self.height, step):
            for x in range(0, self.width, step):
                if all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), color)):
                    n += 1
        return n * step * step


def _read_jsonl(path):
    entries = []
    for line in _read_text(path).splitlines():
        line = line.strip()
        if line:
            try:
                entries.append(json.loads(line))
            except ValueError:
                pass  # a line still being written
    return entries
