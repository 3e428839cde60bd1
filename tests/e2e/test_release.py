"""scripts/release.sh over the packages of `make package`: the signatures it
writes verify with minisign and with the program's own updater, the manifest
it writes lists each package kind, and bad input changes nothing; and the
whole path once: a running AppImage replaces itself with the next release
that the script signed, and restarts into it."""

import base64
import glob
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import time

import harness

PACKAGES = os.environ.get("TAVRIN_PACKAGES", "")
VERSION = os.environ.get("TAVRIN_VERSION", "0.2.0")
PUBKEY = os.environ.get("TAVRIN_UPDATER_PUBKEY", "")
CHECK = os.environ.get("TAVRIN_RELEASE_MANIFEST_CHECK", "")
RELEASE = os.path.join(harness.SOURCE_DIR, "scripts", "release.sh")
DEV_KEY = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "dev-update-key", "dev.key")
DEV_PUB = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "dev-update-key", "dev.pub")
# A key encrypted with the password "correct horse" (minisign -G).
PROTECTED_KEY = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "protected-release-key", "protected.key")
PROTECTED_PUB = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "protected-release-key", "protected.pub")
BASE_URL = "https://downloads.tavrin.example/releases"
KIND_KEYS = {"linux-x86_64-appimage": ".AppImage", "linux-x86_64-deb": ".deb", "linux-x86_64-rpm": ".rpm"}


def release_folder(h, name="release", folder="current"):
    target = os.path.join(h.tmp, name)
    shutil.copytree(os.path.join(PACKAGES, folder), target)
    return target


def release(folder, key=DEV_KEY, base_url=BASE_URL, notes=None, password=None, repo_key=None):
    argv = ["bash", RELEASE, "--key", key, "--base-url", base_url]
    if notes is not None:
        argv += ["--notes", notes]
    if repo_key is not None:
        argv += ["--repo-key", repo_key]
    return subprocess.run(argv + [folder], input=password + "\n" if password is not None else "",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def snapshot(folder):
    return {name: os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)}


def verify_all(folder, pub):
    """minisign -V on every package; returns {file name: trusted comment}."""
    comments = {}
    for path in glob.glob(os.path.join(folder, "*.AppImage")) + glob.glob(os.path.join(folder, "*.deb")) \
            + glob.glob(os.path.join(folder, "*.rpm")):
        result = subprocess.run(["minisign", "-V", "-p", pub, "-m", path, "-x", path + ".sig"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert result.returncode == 0, f"{path}: {result.stdout}{result.stderr}"
        comments[os.path.basename(path)] = re.search(r"^Trusted comment: (.*)$", result.stdout, re.M).group(1)
    return comments


def test_release_signs_every_package_for_the_updater(h):
    folder = release_folder(h)
    result = release(folder, notes="Sửa lỗi hiển thị")
    assert result.returncode == 0, result.stderr
    comments = verify_all(folder, DEV_PUB)
    assert len(comments) == 3, comments
    for name, comment in comments.items():
        fields = comment.split("\t")
        assert f"version:{VERSION}" in fields and f"file:{name}" in fields, comment

    with open(os.path.join(folder, "update.json")) as f:
        manifest = json.load(f)
    assert manifest["version"] == VERSION and manifest["notes"] == "Sửa lỗi hiển thị", manifest
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", manifest["pub_date"]), manifest["pub_date"]
    # Only kind-specific keys: a bare linux-x86_64 would be every kind's fallback.
    assert set(manifest["platforms"]) == set(KIND_KEYS), manifest["platforms"].keys()
    for key, suffix in KIND_KEYS.items():
        entry = manifest["platforms"][key]
        name = entry["url"].rsplit("/", 1)[1]
        assert entry["url"] == f"{BASE_URL}/{name}" and name.endswith(suffix), entry["url"]
        with open(os.path.join(folder, name + ".sig"), "rb") as f:
            assert base64.b64decode(entry["signature"]) == f.read()

    # The program's own reading: the entry each package kind would choose,
    # verified against the built-in key with the signed version required.
    check = subprocess.run([CHECK, os.path.join(folder, "update.json"), folder, PUBKEY, "0.1.0"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert check.stdout.count("verified for " + VERSION) == 3, check.stdout


def test_password_protected_key_signs_and_a_wrong_password_changes_nothing(h):
    key, pub = PROTECTED_KEY, PROTECTED_PUB
    # One package: every signature with an encrypted key pays for its
    # deliberately slow key derivation.
    folder = release_folder(h)
    for path in glob.glob(os.path.join(folder, "*.AppImage")) + glob.glob(os.path.join(folder, "*.rpm")):
        os.remove(path)
    before = snapshot(folder)
    wrong = release(folder, key=key, password="wrong horse")
    assert wrong.returncode != 0 and snapshot(folder) == before, (wrong.stderr, snapshot(folder))

    right = release(folder, key=key, password="correct horse")
    assert right.returncode == 0, right.stderr
    assert len(verify_all(folder, pub)) == 1
    with open(key, "rb") as f:
        secret = f.read()
    # The secret key is used in place, never copied next to the release.
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            assert secret not in f.read(), name


def test_bad_releases_are_refused_without_changes(h):
    mixed = release_folder(h, "mixed")
    os.remove(glob.glob(os.path.join(mixed, "*.AppImage"))[0])
    for path in glob.glob(os.path.join(PACKAGES, "next", "*.AppImage")):
        shutil.copy(path, mixed)
    two = release_folder(h, "two")
    appimage = glob.glob(os.path.join(two, "*.AppImage"))[0]
    shutil.copy(appimage, appimage.replace(".AppImage", "-copy.AppImage"))
    empty = os.path.join(h.tmp, "empty")
    os.makedirs(empty)
    good = release_folder(h, "good")
    cases = [
        ("packages of two versions", mixed, {}, "different versions"),
        ("two AppImages", two, {}, "more than one"),
        ("no packages", empty, {}, "holds no"),
        ("a relative base URL", good, {"base_url": "releases/"}, "absolute"),
        ("a missing key", good, {"key": os.path.join(h.tmp, "nothing.key")}, "cannot read the secret key"),
        ("an unknown repository key", good, {"repo_key": "no-such-key@tavrin.example"}, "no secret key"),
    ]
    for label, folder, options, message in cases:
        before = snapshot(folder)
        result = release(folder, **options)
        assert result.returncode != 0 and message in result.stderr, (label, result.stderr)
        assert snapshot(folder) == before, (label, snapshot(folder))


NEXT_VERSION = os.environ.get("TAVRIN_NEXT_VERSION", "0.3.0")

# Each load of the dashboard reports the version and package kind it runs as.
VERSION_PAGE = """<!doctype html><title>version</title><script>
Promise.all([TavrinDesktop.invoke("plugin:app|version", {}),
             TavrinDesktop.invoke("plugin:app|bundle_type", {})])
  .then(function (r) { fetch("/__report", {method: "POST",
                             body: JSON.stringify({tag: "version", version: r[0], bundle_type: r[1]})}); });
</script>"""


def serve_next_release(h):
    """The next release, signed with the development key through the release
    script, its AppImage served under /dl/releases/; returns (its AppImage's
    path, its bytes, the manifest's bytes)."""
    folder = release_folder(h, "next-release", folder="next")
    result = release(folder, base_url=h.url("/dl/releases"), notes="Bản mới")
    assert result.returncode == 0, result.stderr
    next_appimage = glob.glob(os.path.join(folder, "*.AppImage"))[0]
    with open(next_appimage, "rb") as f:
        next_bytes = f.read()
    h.route("/dl/releases/" + os.path.basename(next_appimage), next_bytes, content_type="application/octet-stream")
    with open(os.path.join(folder, "update.json"), "rb") as f:
        return next_appimage, next_bytes, f.read()


def install_this_release(h):
    """This release's AppImage, installed where a user keeps it."""
    installed = os.path.join(h.tmp, "Applications", "Tavrin-Trading.AppImage")
    os.makedirs(os.path.dirname(installed))
    shutil.copy(glob.glob(os.path.join(PACKAGES, "current", "*.AppImage"))[0], installed)
    return installed


def test_appimage_updates_itself_to_the_next_release(h):
    next_appimage, next_bytes, manifest = serve_next_release(h)
    h.route("/dl/update.json", manifest, content_type="application/json")
    installed = install_this_release(h)
    h.page("/dashboard", VERSION_PAGE)
    h.start_notification_server()
    app = h.start_app(binary=installed)
    # The dashboard loads first; the check waits for it.
    assert h.wait_for_report("version", timeout=60)["version"] == VERSION

    notification = h.wait_for_notifications(1, timeout=60)[0]
    assert notification["body"].startswith("Đang cập nhật lên bản " + NEXT_VERSION), notification
    # The old process ends on its own once it has started the new one.
    assert app.wait_exit(timeout=60) == 0, app.stderr
    report = h.wait_for_report("version", timeout=60)
    assert (report["version"], report["bundle_type"]) == (NEXT_VERSION, "appimage"), (report, app.stderr)
    # The check came first from this release, then from the next one, which
    # finds nothing newer and downloads nothing.
    h.wait_for_request("/dl/update.json", count=2, timeout=60)
    agents = [r.headers.get("User-Agent") for r in h.requests("/dl/update.json")]
    assert agents == [f"tavrin-updater/{VERSION}", f"tavrin-updater/{NEXT_VERSION}"], agents
    assert len(h.requests("/dl/releases/" + os.path.basename(next_appimage))) == 1
    with open(installed, "rb") as f:
        assert f.read() == next_bytes, "the AppImage file was not replaced by the next release"
    assert os.access(installed, os.X_OK)


def test_an_update_found_in_use_waits_for_the_restart_click(h):
    _, next_bytes, manifest = serve_next_release(h)
    # Nothing new at start; the release appears while the trader works.
    h.route("/dl/update.json", status=204)
    installed = install_this_release(h)
    h.page("/dashboard", VERSION_PAGE)
    h.start_notification_server()
    app = h.start_app(binary=installed, env={"TAVRIN_UPDATE_INTERVAL": "3"})
    h.wait_for_request("/dl/update.json", timeout=60)
    h.route("/dl/update.json", manifest, content_type="application/json")

    notification = h.wait_for_notifications(1, timeout=60)[0]
    assert notification["body"] == f"Bản {NEXT_VERSION} đã sẵn sàng. Khởi động lại để cập nhật.", notification
    assert notification["actions"][:2] == ["restart", "Khởi động lại"], notification["actions"]
    # Swapped in place already, but no restart by itself, and no more checks.
    with open(installed, "rb") as f:
        assert f.read() == next_bytes, "the AppImage was not swapped in place"
    checks = len(h.requests("/dl/update.json"))
    shown = time.monotonic()
    h.wait_for(lambda: time.monotonic() > shown + 8 or not app.running(), timeout=15, interval=0.5)
    assert app.running(), "the program restarted by itself: " + app.stderr
    assert len(h.requests("/dl/update.json")) == checks
    assert h.wait_for_report("version")["version"] == VERSION

    h.notification_server.invoke_action(notification["id"], "restart")
    assert app.wait_exit(timeout=60) == 0, app.stderr
    report = h.wait_for_report("version", timeout=60)
    assert report["version"] == NEXT_VERSION, (report, app.stderr)


def repository_key(h):
    """An armoured OpenPGP secret key without a password, as a release
    machine keeps it; made in a GnuPG home of the case's own."""
    home = os.path.join(h.tmp, "gnupg")
    os.makedirs(home, mode=0o700)
    gpg = ["gpg", "--homedir", home, "--batch"]
    try:
        subprocess.run(gpg + ["--passphrase", "", "--quick-gen-key", "Tavrin Trading <repo@tavrin.example>",
                              "ed25519", "sign", "never"], check=True, capture_output=True)
        secret = subprocess.run(gpg + ["--armor", "--export-secret-keys"], check=True, capture_output=True).stdout
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"], capture_output=True)
    path = os.path.join(h.tmp, "repo.key")
    with open(path, "wb") as f:
        f.write(secret)
    return path


def serve_tree(h, url_path, folder):
    """Serves the files below `folder` under `url_path`, from disk at each request."""
    def answer(request):
        path = os.path.normpath(os.path.join(folder["root"], request.path[len(url_path):]))
        if not path.startswith(folder["root"] + os.sep) or not os.path.isfile(path):
            return (404, "")
        with open(path, "rb") as f:
            return (200, f.read(), None, "application/octet-stream")
    h.route(url_path, handler=answer, prefix=True)


def test_apt_repository_installs_and_upgrades(h):
    key = repository_key(h)
    current = release_folder(h, "repo-current")
    assert release(current, base_url=h.url("/dl/0.2.0"), repo_key=key).returncode == 0
    following = release_folder(h, "repo-next", folder="next")
    assert release(following, base_url=h.url("/dl/0.3.0"), repo_key=key).returncode == 0
    published = {"root": os.path.join(current, "apt")}
    serve_tree(h, "/dl/apt/", published)

    # apt and dpkg write under /usr and /var: overlays that only this case
    # sees. Only our repository is configured, as a user adds it (README),
    # in a sources folder of its own (the sandbox's /etc carries its hosts
    # file and trust store as mounts, which an overlay would hide).
    for tree in ("/usr", "/var"):
        upper, work = (os.path.join(h.tmp, "overlay" + tree.replace("/", "-") + part) for part in ("-up", "-work"))
        os.makedirs(upper)
        os.makedirs(work)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={tree},upperdir={upper},workdir={work}", tree], check=True)
    os.makedirs("/usr/share/keyrings", exist_ok=True)
    shutil.copy(os.path.join(current, "apt", "tavrin-trading.gpg"), "/usr/share/keyrings/tavrin-trading.gpg")
    sources = "/var/lib/tavrin-e2e-sources"
    os.makedirs(sources)
    open(os.path.join(sources, "sources.list"), "w").close()
    with open(os.path.join(sources, "tavrin-trading.sources"), "w") as f:
        f.write(f"Types: deb\nURIs: {h.url('/dl/apt')}\nSuites: stable\nComponents: main\n"
                "Architectures: amd64\nSigned-By: /usr/share/keyrings/tavrin-trading.gpg\n")

    def apt(*argv):
        return subprocess.run(["apt-get", "-q", "-y", "-o", f"Dir::Etc::sourcelist={sources}/sources.list",
                               "-o", f"Dir::Etc::sourceparts={sources}", *argv],
                              capture_output=True, text=True, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})

    def installed_version():
        return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "tavrin-trading"],
                              capture_output=True, text=True).stdout

    for step in (apt("update"), apt("install", "tavrin-trading")):
        assert step.returncode == 0, step.stdout + step.stderr
    assert installed_version() == VERSION.replace("-", "~")

    published["root"] = os.path.join(following, "apt")
    for step in (apt("update"), apt("upgrade")):
        assert step.returncode == 0, step.stdout + step.stderr
    assert installed_version() == NEXT_VERSION.replace("-", "~")

    # A mirror that rewrites the signed index is refused.
    in_release = os.path.join(following, "apt", "dists", "stable", "InRelease")
    with open(in_release) as f:
        text = f.read()
    with open(in_release, "w") as f:
        f.write(text.replace("Suite: stable", "Suite: stab1e", 1))
    refused = apt("update")
    said = refused.stdout + refused.stderr
    assert "BADSIG" in said and "The repository is not updated" in said, said


def test_rpm_repository_and_packages_are_signed(h):
    key = repository_key(h)
    folder = release_folder(h, "repo")
    result = release(folder, base_url=h.url("/dl/0.2.0"), repo_key=key)
    assert result.returncode == 0, result.stderr
    repo = os.path.join(folder, "rpm")
    public = os.path.join(repo, "RPM-GPG-KEY-tavrin-trading")
    rpm_file = glob.glob(os.path.join(repo, "*.rpm"))[0]
    # The updater's package is the repository's: one signed file, verified both ways.
    with open(rpm_file, "rb") as a, open(os.path.join(folder, os.path.basename(rpm_file)), "rb") as b:
        assert a.read() == b.read()
    assert len(verify_all(folder, DEV_PUB)) == 3

    dbpath = os.path.join(h.tmp, "rpmdb")
    os.makedirs(dbpath)
    subprocess.run(["rpm", "--dbpath", dbpath, "--import", public], check=True, capture_output=True)
    checked = subprocess.run(["rpm", "--dbpath", dbpath, "-Kv", rpm_file], capture_output=True, text=True)
    assert checked.returncode == 0 and "Signature, key ID" in checked.stdout, checked.stdout + checked.stderr

    home = os.path.join(h.tmp, "verify-gnupg")
    os.makedirs(home, mode=0o700)
    gpg = ["gpg", "--homedir", home, "--batch"]
    subprocess.run(gpg + ["--import", public], check=True, capture_output=True)
    repomd = os.path.join(repo, "repodata", "repomd.xml")
    verified = subprocess.run(gpg + ["--verify", repomd + ".asc", repomd], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stderr
    # The index names the package with its checksum.
    primary = glob.glob(os.path.join(repo, "repodata", "*-primary.xml.gz"))[0]
    with gzip.open(primary, "rt") as f:
        index = f.read()
    with open(rpm_file, "rb") as f:
        assert hashlib.sha256(f.read()).hexdigest() in index
    with open(repomd, "a") as f:
        f.write("<!-- altered -->\n")
    altered = subprocess.run(gpg + ["--verify", repomd + ".asc", repomd], capture_output=True, text=True)
    subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"], capture_output=True)
    assert altered.returncode != 0
