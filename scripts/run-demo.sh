#!/usr/bin/env bash
# `make run`: the real window against the stand-in dashboard in demo/, inside
# the end-to-end sandbox (private network, hosts file, test CA, HTTPS server).
# On a reachable display the window opens there; otherwise it runs on Xvfb and
# a screenshot of the loaded dashboard is saved and its path printed.
# Usage: scripts/run-demo.sh path/to/tavrin-trading [--screenshot FILE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:?usage: scripts/run-demo.sh path/to/tavrin-trading [--screenshot FILE]}"
shift
[ -x "$binary" ] || { echo "run-demo: $binary is not built" >&2; exit 2; }
exec /usr/bin/python3 "$root/tests/e2e/run_demo.py" "$binary" "$@"
