"""Pieces the benchmark cases share: a signed release served by the stand-in
host, and the reports of the live dashboard page."""

import subprocess


def sign_and_serve(h, package, path, version="0.3.0"):
    """Makes a minisign key beside `package`, signs it for `version` and
    serves it at `path`; the signature is package + ".minisig", the public
    key package + ".pub"."""
    quiet = {"check": True, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL}
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", package + ".pub", "-s", package + ".key"],
                   **quiet)
    subprocess.run(["minisign", "-S", "-s", package + ".key", "-m", package, "-x",
                    package + ".minisig", "-t", "version:" + version], **quiet)
    with open(package, "rb") as f:
        h.route(path, f.read(), content_type="application/octet-stream")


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
