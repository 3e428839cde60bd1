"""Installing a verified release and restarting into it, seen from outside:
the real binary replaces its AppImage (or hands a .deb/.rpm to recording
stand-ins for pkexec, zenity, kdialog and sudo) and starts the new program."""

import base64
import hashlib
import io
import os
import random
import subprocess
import tarfile
import threading
import time

import server as standin  # demo/server.py, on the path through the harness

UPDATE_PATH = "/dl/update.json"
PACKAGE_PATH = "/dl/tavrin-trading.AppImage"
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
DEV_KEY = os.path.join(SOURCE, "tests", "fixtures", "dev-update-key", "dev.key")
LINE_PREFIX = "updater: "
APPIMAGE_NAME = "Tavrin Trading.AppImage"
ARGS = ["--profile", "two words", ""]
OLD = b"\x7fELF" + b"old program " * 4000
TEMP_PREFIX = "tavrin-update-"


# --- helpers -------------------------------------------------------------------

def publish(h, payload, served=None):
    """Signs `payload` with the development key and offers it as 0.3.0;
    `served` replaces the bytes the download gets (a tampered package)."""
    path = os.path.join(h.tmp, "release.bin")
    with open(path, "wb") as f:
        f.write(payload)
    subprocess.run(["minisign", "-S", "-s", DEV_KEY, "-m", path, "-x", path + ".minisig",
                    "-t", "timestamp:1\tversion:0.3.0"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    os.unlink(path)
    h.route(PACKAGE_PATH, payload if served is None else served,
            content_type="application/octet-stream")
    h.route(UPDATE_PATH, {"version": "0.3.0", "url": h.url(PACKAGE_PATH), "signature": signature,
                          "pub_date": "2024-05-01T12:00:00Z"})


def recorder_bytes(h, padding=0):
    """The recording ELF program; trailing bytes make it as large as a real
    release without changing what it does."""
    with open(h.recorder, "rb") as f:
        return f.read() + os.urandom(padding)


def old_appimage(h, directory, mode=0o751, content=OLD):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, APPIMAGE_NAME)
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, mode)
    return path


def start(h, appimage=None, binary=None, env=None):
    full = {"TAVRIN_E2E_LAUNCH_LOG": h.launch_log, "TAVRIN_E2E_PROBE": "inherited"}
    if appimage:
        full["APPIMAGE"] = appimage
    full.update(env or {})
    return h.start_app(args=ARGS, env=full, binary=binary)


def update_lines(app):
    return [line for line in app.stderr.splitlines() if line.startswith(LINE_PREFIX)]


def expect_line(h, app, expected, timeout=30):
    h.wait_for(lambda: update_lines(app), timeout, message="an update line")
    assert update_lines(app) == [LINE_PREFIX + expected], app.stderr
    assert app.running(), "a failed update must not end the application"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def leftovers(h, *directories):
    """Temporary directories or staged files of an install still lying around."""
    found = []
    for directory in (h.tmpdir, h.xdg_cache_home) + directories:
        for name in os.listdir(directory):
            if name.startswith(TEMP_PREFIX) or ".new-" in name:
                found.append(os.path.join(directory, name))
    return found


def restarted(h, program):
    return h.wait_for_launches(1, program=program)[0]


def mount_tmpfs(h, name, size="64m"):
    path = os.path.join(h.tmp, name)
    os.makedirs(path)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path], check=True)
    return path


def marked_binary(h, kind):
    """A copy of the application marked as a .deb or .rpm build."""
    directory = os.path.join(h.tmp, kind.lower() + "-install")
    os.makedirs(directory)
    path = os.path.join(directory, "tavrin-trading")
    with open(h.binary, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())
    os.chmod(path, 0o755)
    subprocess.run(["bash", os.path.join(SOURCE, "scripts", "set-package-kind.sh"), path, kind], check=True)
    return path


def deb_package():
    return b"!<arch>\ndebian-binary   " + os.urandom(4096)


# --- AppImage --------------------------------------------------------------------

def test_elf_release_replaces_the_appimage_and_restarts(h):
    appimage = old_appimage(h, os.path.join(h.tmp, "apps"), mode=0o751)
    new = recorder_bytes(h, padding=100_000)
    publish(h, new)
    app = start(h, appimage)
    assert app.wait_exit(60) == 0, app.stderr
    assert read(appimage) == new
    assert os.stat(appimage).st_mode & 0o7777 == 0o751, "the old AppImage's mode is kept"
    run = restarted(h, APPIMAGE_NAME)
    assert run["path"] == appimage
    assert run["args"] == ARGS
    assert run["probe"] == "inherited", "the environment is inherited"
    assert update_lines(app) == [], app.stderr
    assert leftovers(h, os.path.dirname(appimage)) == []


def test_archive_release_installs_the_entry_with_its_mode_and_time(h):
    appimage = old_appimage(h, os.path.join(h.tmp, "apps"))
    new = recorder_bytes(h)

    def tar_gz(name, mode):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
            notes = tarfile.TarInfo("NOTES")
            archive.addfile(notes, io.BytesIO(b""))
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(new), mode, 1_600_000_000
            archive.addfile(info, io.BytesIO(new))
        return buffer.getvalue()

    # Only an entry whose extension is exactly "AppImage" counts.
    publish(h, tar_gz("release/tavrin.appimage", 0o755))
    app = start(h, appimage)
    expect_line(h, app, "binary for the current target not found in the archive")
    assert read(appimage) == OLD and os.stat(appimage).st_mode & 0o7777 == 0o751
    assert leftovers(h, os.path.dirname(appimage)) == []
    app.stop()

    publish(h, tar_gz("release/Tavrin Trading.AppImage", 0o4750))
    app = start(h, appimage)
    assert app.wait_exit(60) == 0, app.stderr
    assert read(appimage) == new
    info = os.stat(appimage)
    assert info.st_mode & 0o7777 == 0o750, "the entry's mode, without the set-user-id bit"
    assert int(info.st_mtime) == 1_600_000_000
    assert restarted(h, APPIMAGE_NAME)["args"] == ARGS
    assert leftovers(h, os.path.dirname(appimage)) == []


def test_appimage_on_its_own_file_system(h):
    new = recorder_bytes(h)
    publish(h, new)
    # Neither TMPDIR nor the cache is on this tmpfs: the directory beside
    # the AppImage is the only place for the temporary directory.
    appimage = old_appimage(h, mount_tmpfs(h, "stick"))
    app = start(h, appimage)
    assert app.wait_exit(60) == 0, app.stderr
    assert read(appimage) == new
    assert leftovers(h, os.path.dirname(appimage)) == []

    # The release is downloaded beside the AppImage: a folder that cannot
    # take it refuses the update before anything changes.
    read_only = mount_tmpfs(h, "read-only")
    appimage = old_appimage(h, read_only)
    subprocess.run(["mount", "-o", "remount,ro", read_only], check=True)
    app = start(h, appimage)
    expect_line(h, app, "Read-only file system")
    assert read(appimage) == OLD
    assert os.listdir(read_only) == [APPIMAGE_NAME]
    assert leftovers(h) == []


def test_tampered_package_and_full_disk_leave_the_old_appimage(h):
    apps = os.path.join(h.tmp, "apps")
    appimage = old_appimage(h, apps)
    new = recorder_bytes(h, padding=100_000)
    publish(h, new, served=new[:-1] + bytes([new[-1] ^ 1]))
    app = start(h, appimage)
    expect_line(h, app, "The signature verification failed")
    assert read(appimage) == OLD and os.listdir(apps) == [APPIMAGE_NAME]
    assert leftovers(h) == []
    app.stop()

    # A file system that fills up half-way through the new AppImage.
    small = mount_tmpfs(h, "small", size="1m")
    appimage = old_appimage(h, small)
    publish(h, recorder_bytes(h, padding=3 * 1024 * 1024))
    app = start(h, appimage)
    expect_line(h, app, "No space left on device")
    assert read(appimage) == OLD
    assert os.listdir(small) == [APPIMAGE_NAME], "no partial file stays behind"
    assert leftovers(h) == []


def test_restart_target_that_cannot_run_keeps_the_program_running(h):
    # The old AppImage was not executable, so the new one keeps that mode
    # and cannot be started: ending now would leave nothing running.
    appimage = old_appimage(h, os.path.join(h.tmp, "apps"), mode=0o644)
    new = recorder_bytes(h)
    publish(h, new)
    app = start(h, appimage)
    expect_line(h, app, f"cannot restart into {appimage}: Permission denied")
    assert read(appimage) == new
    assert h.launches(APPIMAGE_NAME) == []


def _watch(path, sizes, stop):
    while not stop.is_set():
        try:
            sizes.append(os.stat(path).st_size)
        except FileNotFoundError:
            sizes.append(None)


def test_watcher_never_sees_a_missing_or_partial_appimage(h):
    appimage = old_appimage(h, os.path.join(h.tmp, "apps"))
    new = recorder_bytes(h, padding=64 * 1024 * 1024)
    publish(h, new)
    sizes, stop = [], threading.Event()
    watcher = threading.Thread(target=_watch, args=(appimage, sizes, stop))
    watcher.start()
    try:
        app = start(h, appimage)
        assert app.wait_exit(60) == 0, app.stderr
    finally:
        stop.set()
        watcher.join()
    seen = set(sizes)
    assert seen <= {len(OLD), len(new)}, f"seen sizes: {sorted(seen, key=str)}"
    assert len(new) in seen and len(OLD) in seen
    assert read(appimage) == new


def test_kill_during_installs_leaves_a_complete_old_or_new_appimage(h):
    apps = os.path.join(h.tmp, "apps")
    new = recorder_bytes(h, padding=64 * 1024 * 1024)
    old_hash, new_hash = hashlib.sha256(OLD).hexdigest(), hashlib.sha256(new).hexdigest()
    publish(h, new)
    rng = random.Random(int(os.environ.get("TAVRIN_E2E_SEED", time.time())))
    outcomes = []
    window = None  # seconds from the package request to the end of an undisturbed install
    for attempt in range(6):
        appimage = old_appimage(h, apps)
        requests_before = len(h.requests(PACKAGE_PATH))
        app = start(h, appimage)
        request = h.wait_for_request(PACKAGE_PATH, timeout=30, count=requests_before + 1)
        if window is None:
            assert app.wait_exit(60) == 0, app.stderr
            window = time.monotonic() - request.time
        else:
            delay = rng.uniform(0.3 * window, 1.1 * window)
            h.wait_for(lambda: not app.running() or time.monotonic() - request.time >= delay,
                       timeout=60, interval=0.002)
            app.proc.kill()
            app.wait_exit(10)
        digest = hashlib.sha256(read(appimage)).hexdigest()
        assert digest in (old_hash, new_hash), f"attempt {attempt}: a partial AppImage"
        outcomes.append("new" if digest == new_hash else "old")
    print("outcomes:", outcomes, "install window:", round(window, 3))


def test_download_is_never_runnable_and_a_killed_one_is_cleared_at_the_next_start(h):
    apps = os.path.join(h.tmp, "apps")
    appimage = old_appimage(h, apps)
    new = recorder_bytes(h, padding=64 * 1024 * 1024)
    chunk = 1 << 20

    def slow_release(request):
        def body():
            for at in range(0, len(new), chunk):
                if at >= len(new) // 2:
                    # The second half waits for the kill below.
                    h.wait_for(lambda: not app.running(), timeout=60, interval=0.05)
                yield new[at:at + chunk]
        return standin.Response(200, body(), {"Content-Length": str(len(new))},
                                "application/octet-stream")

    publish(h, new)
    h.route(PACKAGE_PATH, handler=slow_release)
    app = start(h, appimage)
    staged = h.wait_for(lambda: [n for n in os.listdir(apps) if ".new-" in n], timeout=30)
    path = os.path.join(apps, staged[0])
    h.wait_for(lambda: os.path.getsize(path) >= len(new) // 4, timeout=30)
    # Half-way: beside the AppImage, under another name, and nobody may run it.
    assert staged[0].startswith("." + APPIMAGE_NAME + ".new-"), staged
    assert os.stat(path).st_mode & 0o7777 == 0o600
    assert read(appimage) == OLD
    app.proc.kill()
    app.wait_exit(10)
    assert os.path.exists(path)
    # And what a killed update of a .deb build leaves in the temporary folder.
    stale_dir = os.path.join(h.tmpdir, TEMP_PREFIX + "deb-Ab12Cd")
    os.makedirs(stale_dir)
    with open(os.path.join(stale_dir, "package.deb"), "wb") as f:
        f.write(b"!<arch>\n")

    h.route(UPDATE_PATH, status=204)
    app = start(h, appimage)
    h.wait_for_request(UPDATE_PATH, count=2, timeout=60)
    h.wait_for(lambda: not os.path.exists(path) and not os.path.exists(stale_dir), timeout=10,
               message="the killed update's files are still there")
    assert os.listdir(apps) == [APPIMAGE_NAME] and read(appimage) == OLD
    assert app.running()


# --- deb and rpm -----------------------------------------------------------------

def test_deb_pkexec_installs_and_restarts_into_the_installed_program(h):
    binary = marked_binary(h, "DEB")
    package = deb_package()
    publish(h, package)
    # pkexec "installs" by putting a new program in the binary's place.
    h.fake_program("pkexec", replace=[(h.recorder, binary)])
    # An APPIMAGE inherited from another AppImage's launcher is not ours.
    other = old_appimage(h, os.path.join(h.tmp, "other"))
    app = start(h, appimage=other, binary=binary)
    assert app.wait_exit(60) == 0, app.stderr
    run = h.launches("pkexec")
    assert len(run) == 1
    assert run[0]["args"][:2] == ["dpkg", "-i"]
    path = run[0]["args"][2]
    assert os.path.basename(path) == "package.deb"
    assert os.path.basename(os.path.dirname(path)).startswith(TEMP_PREFIX + "deb-")
    assert os.path.dirname(os.path.dirname(path)) == h.tmpdir
    assert run[0]["files"][path] == hashlib.sha256(package).hexdigest()
    started = restarted(h, "tavrin-trading")
    assert started["path"] == binary and started["args"] == ARGS
    assert read(other) == OLD and h.launches(APPIMAGE_NAME) == []
    assert leftovers(h) == []


def test_deb_password_from_kdialog_reaches_sudo(h):
    binary = marked_binary(h, "DEB")
    publish(h, deb_package())
    h.fake_program("pkexec", exit_code=127)
    h.fake_program("zenity", exit_code=1)
    h.fake_program("kdialog", stdout="  hunter2 pass\t\n")
    # sudo reads the password, then floods both streams, as dpkg can.
    h.fake_program("sudo", stdin=True, replace=[(h.recorder, binary)], output_bytes=4 * 1024 * 1024)
    app = start(h, binary=binary)
    assert app.wait_exit(60) == 0, app.stderr
    assert h.launches("zenity")[0]["args"] == [
        "--password", "--title=Authentication Required",
        "--text=Enter your password to install the update:"]
    assert h.launches("kdialog")[0]["args"] == ["--password", "Enter your password to install the update:"]
    sudo = h.launches("sudo")
    assert len(sudo) == 1
    assert sudo[0]["args"][:3] == ["-S", "dpkg", "-i"]
    assert sudo[0]["stdin"] == "hunter2 pass\n"
    assert "hunter2" not in app.stdout + app.stderr
    assert restarted(h, "tavrin-trading")["args"] == ARGS


def test_deb_everything_refused_keeps_running(h):
    binary = marked_binary(h, "DEB")
    publish(h, deb_package())
    for name in ("pkexec", "zenity", "kdialog", "sudo"):
        h.fake_program(name, exit_code=1)
    app = start(h, binary=binary)
    expect_line(h, app, "Failed to install package")
    assert [r["args"][:1] for r in h.launches("sudo")] == [["dpkg"]], "only plain sudo, no password"
    assert h.launches("tavrin-trading") == []
    assert leftovers(h) == []


def test_rpm_goes_to_rpm_upgrade(h):
    binary = marked_binary(h, "RPM")
    package = b"\xed\xab\xee\xdb" + os.urandom(4096)
    publish(h, package)
    h.fake_program("pkexec", replace=[(h.recorder, binary)])
    app = start(h, binary=binary)
    assert app.wait_exit(60) == 0, app.stderr
    run = h.launches("pkexec")[0]
    assert run["args"][:2] == ["rpm", "-U"]
    assert os.path.basename(run["args"][2]) == "package.rpm"
    assert run["files"][run["args"][2]] == hashlib.sha256(package).hexdigest()
    assert restarted(h, "tavrin-trading")["args"] == ARGS


# --- resumed downloads -------------------------------------------------------------

def staged_files(directory):
    return sorted(n for n in os.listdir(directory) if ".new-" in n)


def cut_half_way(h, apps, app, payload):
    """Waits for the first attempt to stop at the cut, ends the program and
    checks what it kept: the half that came, owner-only, and its record."""
    h.wait_for(lambda: update_lines(app), 60, message="the cut download's line")
    assert update_lines(app)[0].startswith(LINE_PREFIX + "error reading a body from connection"), app.stderr
    app.stop()
    staged = staged_files(apps)
    assert len(staged) == 2 and staged[1] == staged[0] + ".resume", staged
    partial = os.path.join(apps, staged[0])
    assert read(partial) == payload[:len(payload) // 2]
    assert os.stat(partial).st_mode & 0o7777 == 0o600, "a partial download is never runnable"


def package_requests(h):
    return [(r.headers.get("Range"), r.headers.get("If-Range"), r.status) for r in h.requests(PACKAGE_PATH)]


def test_download_cut_half_way_continues_at_the_next_check(h):
    apps = os.path.join(h.tmp, "apps")
    appimage = old_appimage(h, apps)
    new = recorder_bytes(h, padding=3 * 1024 * 1024)
    half = len(new) // 2
    publish(h, new)
    h.route(PACKAGE_PATH, handler=standin.ranged(new, etag='"r1"', cut_once_at=0.5))
    # The periodic check is the next attempt; the program stays up between.
    app = start(h, appimage, env={"TAVRIN_UPDATE_INTERVAL": "3"})
    h.wait_for(lambda: update_lines(app), 60, message="the cut download's line")
    assert update_lines(app)[0].startswith(LINE_PREFIX + "error reading a body from connection"), app.stderr
    h.wait_for(lambda: read(appimage) == new, timeout=60, message="the resumed release installed")
    assert package_requests(h) == [(None, None, 200), (f"bytes={half}-", '"r1"', 206)]
    assert os.stat(appimage).st_mode & 0o7777 == 0o751
    assert staged_files(apps) == [] and leftovers(h, apps) == []
    assert update_lines(app)[1:] == [], app.stderr


def test_release_changed_on_the_server_is_downloaded_afresh(h):
    apps = os.path.join(h.tmp, "apps")
    appimage = old_appimage(h, apps)
    first = recorder_bytes(h, padding=2 * 1024 * 1024)
    publish(h, first)
    h.route(PACKAGE_PATH, handler=standin.ranged(first, etag='"r1"', cut_once_at=0.5))
    app = start(h, appimage)
    cut_half_way(h, apps, app, first)

    # Same URL and version, other bytes: the server's new ETag makes the
    # range request answer the whole file.
    second = recorder_bytes(h, padding=2 * 1024 * 1024)
    publish(h, second)
    h.route(PACKAGE_PATH, handler=standin.ranged(second, etag='"r2"'))
    app = start(h, appimage)
    assert app.wait_exit(60) == 0, app.stderr
    assert read(appimage) == second
    assert package_requests(h) == [(None, None, 200), (f"bytes={len(first) // 2}-", '"r1"', 200)]
    assert restarted(h, APPIMAGE_NAME)["args"] == ARGS
    assert staged_files(apps) == [] and leftovers(h, apps) == []


def test_resumed_download_that_fails_verification_is_deleted(h):
    apps = os.path.join(h.tmp, "apps")
    appimage = old_appimage(h, apps)
    new = recorder_bytes(h, padding=2 * 1024 * 1024)
    half = len(new) // 2
    publish(h, new)
    # The first half arrives damaged under the same ETag (a broken cache on
    # the way, say); only the whole file's signature can tell.
    damaged = bytearray(new)
    damaged[half // 2] ^= 0x01
    h.route(PACKAGE_PATH, handler=standin.ranged(bytes(damaged), etag='"r1"', cut_once_at=0.5))
    app = start(h, appimage)
    cut_half_way(h, apps, app, damaged)

    h.route(PACKAGE_PATH, handler=standin.ranged(new, etag='"r1"'))
    app = start(h, appimage)
    h.wait_for(lambda: len(update_lines(app)) == 1, 60, message="the failed verification")
    assert update_lines(app) == [LINE_PREFIX + "The signature verification failed"], app.stderr
    assert package_requests(h)[1] == (f"bytes={half}-", '"r1"', 206)
    assert read(appimage) == OLD
    assert staged_files(apps) == [], "a resumed file that failed verification is deleted"
    app.stop()

    # With nothing left to continue, the next start downloads it whole.
    app = start(h, appimage)
    assert app.wait_exit(60) == 0, app.stderr
    assert read(appimage) == new
    assert package_requests(h)[2] == (None, None, 200)
