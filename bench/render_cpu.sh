#!/usr/bin/env bash
# CPU time of the process tree over a 10 Hz dashboard: tavrin-trading against
# bench/minimal_webview with compositing off. See bench/render_cpu.py.
# Usage: bench/render_cpu.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
rounds="${2:-3}"
for program in "$build/tavrin-trading" "$build/bench/minimal_webview"; do
  [ -x "$program" ] || { echo "render_cpu: build $program first" >&2; exit 2; }
done
TAVRIN_BINARY="$build/tavrin-trading" MINIMAL_WEBVIEW="$build/bench/minimal_webview" \
  RENDER_CPU_ROUNDS="$rounds" TAVRIN_E2E_CASE_TIMEOUT=$((120 + rounds * 150)) \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/render_cpu.py" measure
