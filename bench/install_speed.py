"""A whole AppImage update of large releases, served over HTTPS by the
stand-in host and run by bench/install_bench, beside the same download alone
and beside cp + sync of the same file into the same folder, in one run.
Run by bench/install_speed.sh."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import sign_and_serve  # noqa: E402

PATH = "/dl/bench-release.AppImage"


def run_bench(h, mode, package, appimage):
    # TMPDIR and the cache are on the sandbox's tmpfs; the download goes
    # beside the AppImage either way.
    started = time.monotonic()
    result = subprocess.run([os.environ["INSTALL_BENCH"], mode, h.url(PATH), package + ".minisig",
                             package + ".pub", "0.3.0", appimage], capture_output=True, text=True,
                            env=dict(os.environ, TMPDIR=h.tmpdir, XDG_CACHE_HOME=h.xdg_cache_home))
    seconds = time.monotonic() - started
    print(result.stdout, end="")
    assert result.returncode == 0, result.stderr
    peak = float(result.stdout.split("peak - baseline")[1].split()[0])
    return seconds, peak


def measure(h):
    disk = os.environ["INSTALL_BENCH_DIR"]
    for size_mib in [int(s) for s in os.environ.get("INSTALL_BENCH_MIB", "256").split()]:
        package = os.path.join(disk, "package")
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

        download_seconds, download_peak = run_bench(h, "download", package, appimage)
        update_seconds, update_peak = run_bench(h, "update", package, appimage)
        with open(appimage, "rb") as installed, open(package, "rb") as expected:
            assert installed.read(1 << 20) == expected.read(1 << 20), "the release was not installed"
        print(f"{size_mib} MiB: cp + sync {copy_seconds:.3f} s; download alone {download_seconds:.3f} s "
              f"(peak - baseline {download_peak:.1f} MiB); whole update {update_seconds:.3f} s "
              f"(peak - baseline {update_peak:.1f} MiB, goal < 32)")
        print(f"{size_mib} MiB: update / download alone {update_seconds / download_seconds:.2f} (goal <= 1.5); "
              f"update / cp + sync {update_seconds / copy_seconds:.2f}")
        os.unlink(appimage)
        os.unlink(package)
