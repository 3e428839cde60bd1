#!/usr/bin/env bash
# Soak of the real binary: memory, threads and descriptors of tavrin-trading
# over MINUTES (default 30) against a busy dashboard. See bench/soak.py.
# Usage: bench/soak.sh [BUILD_DIR] [MINUTES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
minutes="${2:-${SOAK_MINUTES:-30}}"
[ -x "$build/tavrin-trading" ] || { echo "soak: build $build/tavrin-trading first" >&2; exit 2; }
TAVRIN_BINARY="$build/tavrin-trading" SOAK_MINUTES="$minutes" \
  TAVRIN_E2E_CASE_TIMEOUT=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 + 180 }') \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/soak.py" measure
