#!/usr/bin/env bash
# Cold start (window mapped, dashboard load event) and whole-tree PSS of
# tavrin-trading against bench/minimal_webview, alternating runs inside the
# end-to-end sandbox. See bench/startup.py for what is measured.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
runs="${2:-5}"
for program in "$build/tavrin-trading" "$build/bench/minimal_webview"; do
  [ -x "$program" ] || { echo "startup: build $program first" >&2; exit 2; }
done
TAVRIN_BINARY="$build/tavrin-trading" MINIMAL_WEBVIEW="$build/bench/minimal_webview" \
  STARTUP_RUNS="$runs" TAVRIN_E2E_CASE_TIMEOUT=$((120 + runs * 60)) \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/startup.py" measure
