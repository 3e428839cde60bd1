"""A whole AppImage update of a large release, served over HTTPS by the
stand-in host and run by bench/install_bench, beside cp + sync of the same
file into the same folder. Run by bench/install_speed.sh."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import sign_and_serve  # noqa: E402

PATH = "/dl/bench-release.AppImage"


def measure(h):
    bench = os.environ["INSTALL_BENCH"]
    size_mib = int(os.environ.get("INSTALL_BENCH_MIB", "256"))
    disk = os.environ["INSTALL_BENCH_DIR"]
    package = os.path.join(h.tmp, "package")
    with open(package, "wb") as f:
        f.write(b"\x7fELF" + os.urandom((1 << 20) - 4))
        for _ in range(size_mib - 1):
            f.write(os.urandom(1 << 20))
    sign_and_serve(h, package, PATH)

    # The old AppImage, as large as the new one, on the same disk.
    appimage = os.path.join(disk, "Tavrin Trading.AppImage")
    subprocess.run(["cp", package, appimage], check=True)
    subprocess.run(["sync", appimage], check=True)
    os.chmod(appimage, 0o755)

    copy = os.path.join(disk, "copy")
    started = time.monotonic()
    subprocess.run(["cp", package, copy], check=True)
    subprocess.run(["sync", copy], check=True)
    copy_seconds = time.monotonic() - started
    os.unlink(copy)

    # TMPDIR and the cache are on the sandbox's tmpfs: the temporary
    # directory goes beside the AppImage, as for an AppImage on its own disk.
    started = time.monotonic()
    result = subprocess.run([bench, h.url(PATH), package + ".minisig", package + ".pub", "0.3.0",
                             appimage], capture_output=True, text=True,
                            env=dict(os.environ, TMPDIR=h.tmpdir, XDG_CACHE_HOME=h.xdg_cache_home))
    update_seconds = time.monotonic() - started
    print(result.stdout, end="")
    assert result.returncode == 0, result.stderr
    install_line = [line for line in result.stdout.splitlines() if line.startswith("install ")]
    install_seconds = float(install_line[0].split()[1])
    print(f"cp + sync        {copy_seconds:10.3f} s")
    print(f"update process   {update_seconds:10.3f} s (ratio to cp + sync: {update_seconds / copy_seconds:.2f}, goal <= 1.5)")
    print(f"install alone    {install_seconds:10.3f} s (ratio to cp + sync: {install_seconds / copy_seconds:.2f})")
