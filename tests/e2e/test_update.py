"""The update task seen from outside: what the real binary writes to standard
error for the answers of the stand-in host's update endpoint."""

import base64
import os
import subprocess
import time

import server as standin  # demo/server.py, on the path through the harness

UPDATE_PATH = "/dl/update.json"
PACKAGE_PATH = "/dl/tavrin-trading.AppImage"
DEV_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                       "dev-update-key", "dev.key")
LINE_PREFIX = "updater: "


def update_lines(app):
    return [line for line in app.stderr.splitlines() if line.startswith(LINE_PREFIX)]


def signed_package(h, key, trusted_comment):
    """Writes a package, signs it with `key` and returns the Base64 of the signature file."""
    package = os.path.join(h.tmp, "package.AppImage")
    with open(package, "wb") as f:
        f.write(b"\x7fELF" + os.urandom(64 * 1024))
    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", package + ".minisig",
                    "-t", trusted_comment], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as f:
        return package, base64.b64encode(f.read()).decode()


def other_key(h):
    key = os.path.join(h.tmp, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", os.path.join(h.tmp, "other.pub"),
                    "-s", key], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return key


def manifest(h, version, signature):
    return {"version": version, "url": h.url(PACKAGE_PATH), "signature": signature,
            "pub_date": "2024-05-01T12:00:00Z"}


def expect_one_line(h, app, expected):
    h.wait_for(lambda: update_lines(app), message="no update line on standard error")
    assert update_lines(app) == [LINE_PREFIX + expected], app.stderr
    assert app.running(), "a failed update must not end the application"


def test_server_error_gives_no_release_message(h):
    h.route(UPDATE_PATH, b"oops", status=500)
    app = h.start_app()
    expect_one_line(h, app, "Could not fetch a valid release JSON from the remote")


def test_older_release_is_silent(h):
    _, signature = signed_package(h, DEV_KEY, "timestamp:1")
    h.route(UPDATE_PATH, manifest(h, "0.1.0", signature))
    app = h.start_app()
    request = h.wait_for_request(UPDATE_PATH)
    assert request.headers.get("Accept") == "application/json"
    assert request.headers.get("User-Agent") == "tavrin-updater/0.2.0"
    # Nothing may follow: no download and no line, while the app keeps running.
    try:
        h.wait_for(lambda: update_lines(app) or h.requests(PACKAGE_PATH), timeout=5)
        raise AssertionError("unexpected activity: " + app.stderr)
    except TimeoutError:
        pass
    assert app.running()


def test_missing_package_gives_download_status(h):
    _, signature = signed_package(h, DEV_KEY, "timestamp:1")
    h.route(UPDATE_PATH, manifest(h, "0.3.0", signature))
    app = h.start_app()
    expect_one_line(h, app, "`Download request failed with status: 404 Not Found`")
    assert h.requests(PACKAGE_PATH)[0].headers.get("Accept") == "application/octet-stream"


def test_package_signed_with_another_key_is_refused(h):
    package, signature = signed_package(h, other_key(h), "timestamp:1")
    with open(package, "rb") as f:
        h.route(PACKAGE_PATH, f.read(), content_type="application/octet-stream")
    h.route(UPDATE_PATH, manifest(h, "0.3.0", signature))
    app = h.start_app()
    expect_one_line(h, app,
                    "The signature was created with a different key than the one provided")


def test_a_check_that_failed_offline_is_made_once_when_the_network_returns(h):
    h.route(UPDATE_PATH, status=204)
    h.page("/dashboard", "<p>quotes</p><script>fetch('/__report',{method:'POST',"
                         "body:JSON.stringify({tag:'loaded'})})</script>")
    h.network_down()
    app = h.start_app()
    # The dashboard cannot load: the check waits its bounded time, then fails.
    h.wait_for(lambda: update_lines(app), timeout=60, message="the failed check's line")
    assert not h.requests(UPDATE_PATH)
    h.network_up()
    h.wait_for_report("loaded", timeout=10)
    h.wait_for_request(UPDATE_PATH, timeout=10)
    returned = time.monotonic()
    h.wait_for(lambda: time.monotonic() > returned + 5, timeout=10, interval=0.5)
    assert len(h.requests(UPDATE_PATH)) == 1, [r.time for r in h.requests(UPDATE_PATH)]
    assert app.running()


def test_the_first_check_waits_for_the_dashboard(h):
    h.route(UPDATE_PATH, status=204)
    # The dashboard takes its time: the check must not compete with it.
    h.route("/dashboard", "<p>quotes</p>", delay=3.0)
    h.start_app()
    check = h.wait_for_request(UPDATE_PATH, timeout=40)
    dashboard = h.requests("/dashboard")[0]
    assert check.time > dashboard.time + 2.5, (dashboard.time, check.time)


# --- a hostile update server --------------------------------------------------

def throwaway_appimage(h):
    """An APPIMAGE of our own, so that an update that should have been refused
    replaces this file and never the binary under test."""
    path = os.path.join(h.tmp, "apps", "Tavrin Trading.AppImage")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x7fELF old program")
    os.chmod(path, 0o755)
    return path


def start_guarded(h):
    return h.start_app(env={"APPIMAGE": throwaway_appimage(h),
                            "TAVRIN_E2E_LAUNCH_LOG": h.launch_log})


def recorder_signed(h, trusted_comment):
    """The recording program as a release, signed with the development key."""
    package = os.path.join(h.tmp, "release.AppImage")
    with open(h.recorder, "rb") as src, open(package, "wb") as dst:
        dst.write(src.read())
    subprocess.run(["minisign", "-S", "-s", DEV_KEY, "-m", package, "-x", package + ".minisig",
                    "-t", trusted_comment], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    with open(package, "rb") as f, open(package + ".minisig", "rb") as s:
        return f.read(), base64.b64encode(s.read()).decode()


def test_oversized_manifest_is_refused_early(h):
    size = 200 * 1024 * 1024
    head = b'{"version": "0.3.0", "url": "' + h.url(PACKAGE_PATH).encode() + b'", "notes": "'
    sent = []

    def huge_manifest(declared):
        def body():
            yield head
            chunk = b"x" * (1024 * 1024)
            for _ in range(size // len(chunk)):
                sent.append(len(chunk))
                yield chunk
            yield b'"}'
        headers = {"Content-Length": str(size + len(head) + 2)} if declared else {}
        return lambda request: standin.Response(200, body(), headers, "application/json")

    for declared in (True, False):
        sent.clear()
        h.route(UPDATE_PATH, handler=huge_manifest(declared))
        app = start_guarded(h)
        expect_one_line(h, app, f"The update manifest was refused: the response from "
                                f"{h.url(UPDATE_PATH)} is larger than 1048576 bytes")
        # Refused as the bytes came, not after reading them all.
        assert sum(sent) < 32 * 1024 * 1024, f"declared={declared}: {sum(sent)} bytes sent"
        assert not h.requests(PACKAGE_PATH)
        app.stop()


def test_redirects_off_https_are_refused(h):
    _, signature = signed_package(h, DEV_KEY, "timestamp:1\tversion:0.3.0")
    h.route("/dl/plain.json", manifest(h, "0.3.0", signature))
    h.route("/dl/plain.AppImage", b"\x7fELF plain", content_type="application/octet-stream")
    rows = [
        # The check: the manifest's answer moves to plain http.
        (UPDATE_PATH, h.url("/dl/plain.json", scheme="http"), "/dl/plain.json"),
        # The download: the package's answer moves to plain http.
        (PACKAGE_PATH, h.url("/dl/plain.AppImage", scheme="http"), "/dl/plain.AppImage"),
    ]
    for moved, target, plain_path in rows:
        h.route(UPDATE_PATH, manifest(h, "0.3.0", signature))
        h.route(moved, status=302, headers={"Location": target})
        app = start_guarded(h)
        expect_one_line(h, app, f"error sending request for url ({h.url(moved)}): "
                                f"redirect to {target} refused: not https")
        assert not h.requests(plain_path), f"{plain_path} was fetched"
        app.stop()


def test_signature_for_another_file_is_refused(h):
    package, signature = recorder_signed(
        h, "timestamp:1\tfile:other-product-9.9.9.AppImage\tversion:0.3.0")
    offered = "/dl/tavrin-trading-0.3.0.AppImage"
    h.route(offered, package, content_type="application/octet-stream")
    h.route(UPDATE_PATH, {"version": "0.3.0", "url": h.url(offered), "signature": signature})
    app = start_guarded(h)
    expect_one_line(h, app, "The update was signed for the file other-product-9.9.9.AppImage but "
                            "the update endpoint offered the file tavrin-trading-0.3.0.AppImage. "
                            "The endpoint response may have been tampered with to install another "
                            "product's file.")

    # The name is compared after percent-decoding the URL's last segment.
    app.stop()
    package, signature = recorder_signed(
        h, "timestamp:1\tfile:Tavrin Trading-0.3.0.AppImage\tversion:0.3.0")
    h.route("/dl/Tavrin%20Trading-0.3.0.AppImage", package, content_type="application/octet-stream")
    h.route(UPDATE_PATH, {"version": "0.3.0", "url": h.url("/dl/Tavrin%20Trading-0.3.0.AppImage"),
                          "signature": signature})
    app = start_guarded(h)
    assert app.wait_exit(60) == 0, app.stderr
    assert update_lines(app) == [], app.stderr


def test_unversioned_signature_is_refused(h):
    package, signature = recorder_signed(h, "timestamp:1")
    h.route(PACKAGE_PATH, package, content_type="application/octet-stream")
    h.route(UPDATE_PATH, manifest(h, "9.9.9", signature))
    app = start_guarded(h)
    expect_one_line(h, app, "The update signature does not specify the version it was signed "
                            "for, which `requireSignedVersion` requires. Re-sign and re-publish "
                            "this release, or disable `requireSignedVersion`.")


def test_silent_update_server_is_abandoned_after_a_minute(h):
    h.route(UPDATE_PATH, {"version": "0.1.0"}, delay=100)
    app = start_guarded(h)
    h.wait_for_request(UPDATE_PATH)
    h.wait_for(lambda: update_lines(app), timeout=90, interval=0.5,
               message="no update line after a minute of silence")
    assert update_lines(app) == [LINE_PREFIX + f"error sending request for url "
                                 f"({h.url(UPDATE_PATH)}): no data received for 60 s"], app.stderr
    assert app.running()
