"""Peak memory of download-and-verify of a large package served over HTTPS by
the stand-in host, measured by bench/download_bench in the end-to-end sandbox.
Run by bench/download_memory.sh."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import sign_and_serve  # noqa: E402

PATH = "/dl/bench-package.AppImage"


def measure(h):
    bench = os.environ["DOWNLOAD_BENCH"]
    size_mib = int(os.environ.get("DOWNLOAD_BENCH_MIB", "256"))
    package = os.path.join(h.tmp, "package")
    with open(package, "wb") as f:
        for _ in range(size_mib):
            f.write(os.urandom(1 << 20))
    sign_and_serve(h, package, PATH)
    result = subprocess.run([bench, h.url(PATH), package + ".minisig", package + ".pub", "0.3.0"],
                            capture_output=True, text=True)
    print(result.stdout, end="")
    assert result.returncode == 0, result.stderr
