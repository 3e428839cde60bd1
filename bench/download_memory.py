"""Peak memory of download-and-verify of a large package served over HTTPS by
the stand-in host, measured by bench/download_bench in the end-to-end sandbox.
Run by bench/download_memory.sh."""

import os
import subprocess

PATH = "/dl/bench-package.AppImage"


def measure(h):
    bench = os.environ["DOWNLOAD_BENCH"]
    size_mib = int(os.environ.get("DOWNLOAD_BENCH_MIB", "256"))
    package = os.path.join(h.tmp, "package")
    with open(package, "wb") as f:
        for _ in range(size_mib):
            f.write(os.urandom(1 << 20))
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", package + ".pub", "-s", package + ".key"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    subprocess.run(["minisign", "-S", "-s", package + ".key", "-m", package, "-x",
                    package + ".minisig", "-t", "version:0.3.0"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(package, "rb") as f:
        h.route(PATH, f.read(), content_type="application/octet-stream")
    result = subprocess.run([bench, h.url(PATH), package + ".minisig", package + ".pub", "0.3.0"],
                            capture_output=True, text=True)
    print(result.stdout, end="")
    assert result.returncode == 0, result.stderr
