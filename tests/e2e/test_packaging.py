"""The packages of `make package` (made once per run by make_test_packages.sh):
their metadata and contents, the distribution's checkers, and the program of
each package started the way a user starts it: the .deb installed with
dpkg -i, the .rpm unpacked, the AppImage run as a file, with and without FUSE."""

import ctypes
import glob
import os
import re
import struct
import subprocess

import harness

PACKAGES = os.environ.get("TAVRIN_PACKAGES", "")
VERSION = os.environ.get("TAVRIN_VERSION", "0.2.0")
PROGRAM = "tavrin-trading"
MARKER_PREFIX = b"TAVRIN-PKG-KIND-" + b"MARKER::"
ICON_SIZES = (16, 32, 48, 64, 128, 256, 512)

# The page asks the shell which package it runs from and which version.
KIND_PAGE = """<!doctype html><title>kind</title><script>
Promise.all([TavrinDesktop.invoke("plugin:app|bundle_type", {}),
             TavrinDesktop.invoke("plugin:app|version", {})])
  .then(function (r) { return {tag: "kind", bundle_type: r[0], version: r[1]}; },
        function (e) { return {tag: "kind", error: String(e)}; })
  .then(function (report) { fetch("/__report", {method: "POST", body: JSON.stringify(report)}); });
</script>"""


def package(kind, folder="current"):
    pattern = {"deb": "*.deb", "rpm": "*.rpm", "appimage": "*.AppImage"}[kind]
    found = glob.glob(os.path.join(PACKAGES, folder, pattern))
    assert len(found) == 1, f"expected one {pattern} in {PACKAGES}/{folder}, found {found}"
    return found[0]


def run(*argv, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def unpack(h, kind):
    """The files of a package, unpacked into a new folder; returns the folder."""
    target = os.path.join(h.tmp, "unpacked-" + kind)
    os.makedirs(target)
    if kind == "deb":
        run("dpkg-deb", "-x", package("deb"), target)
    elif kind == "rpm":
        subprocess.run(f"rpm2cpio '{package('rpm')}' | cpio -idm --quiet", shell=True, cwd=target, check=True)
    else:
        run(package("appimage"), "--appimage-extract", cwd=target)
        target = os.path.join(target, "squashfs-root")
    return target


def marker_letters(path):
    with open(path, "rb") as f:
        data = f.read()
    found = [m.start() for m in re.finditer(re.escape(MARKER_PREFIX), data)]
    assert len(found) == 1, f"{path}: {len(found)} package-kind markers"
    start = found[0] + len(MARKER_PREFIX)
    return data[start:start + 3].decode()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def elf_end(path):
    with open(path, "rb") as f:
        header = f.read(64)
    shoff, = struct.unpack_from("<Q", header, 0x28)
    entry_size, entries = struct.unpack_from("<HH", header, 0x3A)
    return shoff + entry_size * entries


def desktop_entry(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line and not line.startswith("#"))


def kind_report(h, app):
    app.window()
    report = h.wait_for_report("kind", timeout=60)
    assert "error" not in report, report
    return report


def test_package_metadata_and_contents(h):
    deb_version = VERSION.replace("-", "~")
    fields = {name: run("dpkg-deb", "-f", package("deb"), name).stdout.strip()
              for name in ("Package", "Version", "Architecture", "Depends", "Maintainer")}
    assert fields["Package"] == PROGRAM and fields["Version"] == deb_version, fields
    assert fields["Architecture"] == "amd64", fields
    # Computed from the program's libraries, with the versions they need.
    for dependency in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsodium23", "libc6 (>= "):
        assert dependency in fields["Depends"], fields["Depends"]

    info = run("rpm", "-qp", "--qf", "%{NAME} %{VERSION} %{ARCH}", package("rpm")).stdout
    assert info == f"{PROGRAM} {deb_version} x86_64", info
    requires = run("rpm", "-qpR", package("rpm")).stdout.split("\n")
    for requirement in ("libwebkit2gtk-4.1.so.0()(64bit)", "libgtk-3.so.0()(64bit)", "libsodium.so.23()(64bit)"):
        assert requirement in requires, requires

    appimage = package("appimage")
    with open(appimage, "rb") as f:
        head = f.read(12)
    assert head[:4] == b"\x7fELF" and head[8:11] == b"AI\x02", head
    offset = int(run(appimage, "--appimage-offset").stdout)
    assert offset == elf_end(appimage)
    with open(appimage, "rb") as f:
        f.seek(offset)
        assert f.read(4) == b"hsqs", "no SquashFS image after the runtime"

    for kind, letters in (("deb", "DEB"), ("rpm", "RPM"), ("appimage", "APP")):
        root = unpack(h, kind)
        program = os.path.join(root, "usr/bin", PROGRAM)
        assert os.access(program, os.X_OK), f"{kind}: no executable /usr/bin/{PROGRAM}"
        assert marker_letters(program) == letters, kind
        for size in ICON_SIZES:
            icon = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/{PROGRAM}.png")
            assert png_size(icon) == (size, size), icon
        for path in (f"usr/share/applications/{h.app_id}.desktop", f"usr/share/metainfo/{h.app_id}.metainfo.xml",
                     f"usr/share/doc/{PROGRAM}/copyright", f"usr/share/man/man1/{PROGRAM}.1.gz"):
            assert os.path.isfile(os.path.join(root, path)), f"{kind}: {path} missing"


def test_checkers_accept_the_packages(h):
    lintian = run("lintian", "--tag-display-limit", "0", package("deb"), check=False)
    tags = [line for line in lintian.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    assert lintian.returncode == 0 and not tags, lintian.stdout + lintian.stderr

    # Built with a Debian package's hardening flags: no hardening tag even at
    # the pedantic level, and each protection found in the installed program.
    pedantic = run("lintian", "-I", "-L", "+pedantic", "--tag-display-limit", "0", package("deb"), check=False)
    assert not re.search(r"\bhardening-", pedantic.stdout), pedantic.stdout
    root = unpack(h, "deb")
    checked = run("hardening-check", os.path.join(root, "usr/bin", PROGRAM), check=False).stdout
    found = dict(line.strip().split(": ", 1) for line in checked.splitlines()[1:] if ": " in line)
    for protection in ("Position Independent Executable", "Stack protected", "Read-only relocations",
                       "Immediate binding"):
        assert found.get(protection) == "yes", checked
    assert found.get("Fortify Source functions", "").startswith("yes"), checked
    # Stack-clash probes appear only in functions with large or variable
    # frames, and Debian 12's C start files keep the CET mark off every
    # program, so the compiler's own record of its options shows those two.
    strings = run("readelf", "-p", ".debug_str", h.binary).stdout
    producers = set(re.findall(r"GNU C\S* \S+ (.*)", strings))
    assert producers, "no compiler record in the program's debugging information"
    for options in producers:
        for flag in ("-fstack-clash-protection", "-fcf-protection", "-fstack-protector-strong"):
            assert any(o == flag or o.startswith(flag + "=") for o in options.split()), (flag, options)
    desktop = os.path.join(root, f"usr/share/applications/{h.app_id}.desktop")
    metainfo = os.path.join(root, f"usr/share/metainfo/{h.app_id}.metainfo.xml")
    image = unpack(h, "appimage")
    for path in (desktop, os.path.join(image, f"{h.app_id}.desktop")):
        result = run("desktop-file-validate", path, check=False)
        assert result.returncode == 0 and not result.stdout.strip(), result.stdout
    result = run("appstreamcli", "validate", "--no-net", metainfo, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    entry = desktop_entry(desktop)
    # Docks group the window under this entry by its WM_CLASS (X11) and app id
    # (Wayland), both the application id like the entry's file name;
    # notifications name the icon after the executable. Links of our scheme
    # start the program with the link as its argument.
    assert entry["StartupWMClass"] == h.app_id and entry["Icon"] == PROGRAM, entry
    assert entry["Exec"] == f"{PROGRAM} %u", entry
    assert entry["MimeType"] == "x-scheme-handler/tavrin-trading;", entry
    assert f'<launchable type="desktop-id">{h.app_id}.desktop</launchable>' in open(metainfo).read()
    assert f'<release version="{VERSION}"' in open(metainfo).read()


def test_deb_installed_with_dpkg_starts_as_deb(h):
    # dpkg -i writes under /usr and /var; overlays that only this case's mount
    # namespace sees keep the machine's own files untouched.
    for tree in ("/usr", "/var"):
        upper, work = (os.path.join(h.tmp, "overlay" + tree.replace("/", "-") + part) for part in ("-up", "-work"))
        os.makedirs(upper)
        os.makedirs(work)
        run("mount", "-t", "overlay", "overlay", "-o", f"lowerdir={tree},upperdir={upper},workdir={work}", tree)
    result = run("dpkg", "-i", package("deb"), check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    status = run("dpkg-query", "-W", "-f", "${Status} ${Version}", PROGRAM).stdout
    assert status == f"install ok installed {VERSION.replace('-', '~')}", status

    h.page("/dashboard", KIND_PAGE)
    app = h.start_app(binary=f"/usr/bin/{PROGRAM}")
    report = kind_report(h, app)
    assert (report["bundle_type"], report["version"]) == ("deb", VERSION), report
    wm_class = app.window().property("WM_CLASS")
    assert wm_class.strip().endswith(f'"{h.app_id}", "{h.app_id}"'), f"StartupWMClass {h.app_id} does not match {wm_class}"
    # The installed entry handles our scheme (dpkg's trigger has updated the
    # desktop database).
    handler = run("xdg-mime", "query", "default", "x-scheme-handler/tavrin-trading",
                  env=dict(os.environ, XDG_DATA_DIRS="/usr/share", XDG_DATA_HOME=h.xdg_data_home,
                           XDG_CONFIG_HOME=h.xdg_config_home, HOME=h.home)).stdout.strip()
    assert handler == f"{h.app_id}.desktop", handler


def test_rpm_program_starts_as_rpm(h):
    root = unpack(h, "rpm")
    h.page("/dashboard", KIND_PAGE)
    app = h.start_app(binary=os.path.join(root, "usr/bin", PROGRAM))
    report = kind_report(h, app)
    assert (report["bundle_type"], report["version"]) == ("rpm", VERSION), report


def fuse_usable(h):
    """Whether this sandbox can mount a FUSE file system at all (CI machines
    may have no /dev/fuse): mount one straight away and unmount it."""
    try:
        fd = os.open("/dev/fuse", os.O_RDWR)
    except OSError:
        return False
    point = os.path.join(h.tmp, "fuse-probe")
    os.makedirs(point, exist_ok=True)
    libc = ctypes.CDLL(None, use_errno=True)
    options = f"fd={fd},rootmode=40000,user_id=0,group_id=0".encode()
    mounted = libc.mount(b"probe", point.encode(), b"fuse", 0x6, options) == 0  # MS_NOSUID | MS_NODEV
    if mounted:
        libc.umount2(point.encode(), 2)  # MNT_DETACH
    os.close(fd)
    os.rmdir(point)
    return mounted


def fuse_mounts():
    with open("/proc/self/mounts") as f:
        return [line.split()[1] for line in f if line.split()[2] == "fuse.squashfs"]


def test_appimage_runs_as_a_file(h):
    fuse = fuse_usable(h)
    h.page("/dashboard", KIND_PAGE)
    app = h.start_app(binary=package("appimage"))
    report = kind_report(h, app)
    assert (report["bundle_type"], report["version"]) == ("appimage", VERSION), report
    if fuse:
        mounts = fuse_mounts()
        assert len(mounts) == 1 and mounts[0].startswith(h.tmpdir + "/"), (mounts, app.stderr)
    else:  # the machine has no FUSE: the fallback case below covers this path
        assert "running from an unpacked copy" in app.stderr, app.stderr
    app.stop()
    # The image is unmounted and its mount point removed once the program has gone.
    h.wait_for(lambda: not fuse_mounts() and not os.listdir(h.tmpdir), timeout=10,
               message=f"the mount to go: {fuse_mounts()} {os.listdir(h.tmpdir)}")


def test_appimage_runs_without_fuse(h):
    # /dev/null in place of the FUSE device: opening works, mounting cannot.
    if os.path.exists("/dev/fuse"):
        run("mount", "--bind", "/dev/null", "/dev/fuse")
    h.page("/dashboard", KIND_PAGE)
    app = h.start_app(binary=package("appimage"))
    report = kind_report(h, app)
    assert (report["bundle_type"], report["version"]) == ("appimage", VERSION), report
    assert not fuse_mounts()
    assert "running from an unpacked copy" in app.stderr, app.stderr
    unpacked = os.listdir(h.tmpdir)
    assert len(unpacked) == 1 and os.path.isfile(os.path.join(h.tmpdir, unpacked[0], "AppRun")), unpacked
    app.stop()
    h.wait_for(lambda: not os.listdir(h.tmpdir), timeout=10, message="the unpacked copy to be removed")


def test_appimage_extract(h):
    appimage = package("appimage")
    everything = os.path.join(h.tmp, "all")
    os.makedirs(everything)
    run(appimage, "--appimage-extract", cwd=everything)
    root = os.path.join(everything, "squashfs-root")
    assert os.access(os.path.join(root, "AppRun"), os.X_OK)
    assert desktop_entry(os.path.join(root, f"{h.app_id}.desktop"))["X-AppImage-Version"] == VERSION
    assert os.readlink(os.path.join(root, ".DirIcon")) == f"{PROGRAM}.png"
    assert png_size(os.path.join(root, ".DirIcon")) == (256, 256)
    assert os.access(os.path.join(root, "usr/bin", PROGRAM), os.X_OK)
    # Only the libraries a GTK and WebKitGTK desktop lacks travel along.
    assert sorted(os.listdir(os.path.join(root, "usr/lib"))) == ["libsodium.so.23"]
    # Everything the program links is found, the bundled library inside the image.
    libraries = run("ldd", os.path.join(root, "usr/bin", PROGRAM)).stdout
    assert "not found" not in libraries, libraries
    assert os.path.join(root, "usr/bin/../lib/libsodium.so.23") in libraries, libraries

    some = os.path.join(h.tmp, "some")
    os.makedirs(some)
    run(appimage, "--appimage-extract", "*.desktop", cwd=some)
    found = sorted(os.path.relpath(os.path.join(d, f), os.path.join(some, "squashfs-root"))
                   for d, _, files in os.walk(os.path.join(some, "squashfs-root")) for f in files)
    assert found == [f"{h.app_id}.desktop", f"usr/share/applications/{h.app_id}.desktop"], found

    unknown = run(appimage, "--appimage-frobnicate", check=False)
    assert unknown.returncode == 2 and "unknown option" in unknown.stderr, unknown
