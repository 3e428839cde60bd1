"""Pieces the benchmark cases share: a signed release served by the stand-in
host, and the reports of the live dashboard page."""

import os
import subprocess

import server as standin  # demo/server.py, on the path through the harness


def sign_and_serve(h, package, path, version="0.3.0"):
    """Makes a minisign key beside `package`, signs it for `version` and
    serves it at `path`; the signature is package + ".minisig", the public
    key package + ".pub"."""
    quiet = {"check": True, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL}
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", package + ".pub", "-s", package + ".key"],
                   **quiet)
    subprocess.run(["minisign", "-S", "-s", package + ".key", "-m", package, "-x",
                    package + ".minisig", "-t", "version:" + version], **quiet)
    size = os.path.getsize(package)

    def streamed(request):
        def chunks():
            with open(package, "rb") as f:
                while chunk := f.read(1 << 20):
                    yield chunk
        return standin.Response(200, chunks(), {"Content-Length": str(size)},
                                "application/octet-stream")
    # Read from disk as it is sent: a 1 GiB release need not sit in memory.
    h.route(path, handler=streamed)


def live_reports(h, begin=None, end=None):
    """The reports tagged "live" that the dashboard page posted, in order."""
    out = []
    for request in h.requests("/__report")[begin:end]:
        try:
            report = request.json()
        except ValueError:
            continue
        if report.get("tag") == "live":
            out.append(report)
    return out
