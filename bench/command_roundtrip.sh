#!/usr/bin/env bash
# Page command round trips of tavrin-trading beside the engine's bare round
# trip (bench/minimal_webview --reply-handler), in the end-to-end sandbox.
# See bench/command_roundtrip.py for what is measured.
# Usage: bench/command_roundtrip.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
for program in "$build/tavrin-trading" "$build/bench/minimal_webview"; do
  [ -x "$program" ] || { echo "command_roundtrip: build $program first" >&2; exit 2; }
done
TAVRIN_BINARY="$build/tavrin-trading" MINIMAL_WEBVIEW="$build/bench/minimal_webview" \
  TAVRIN_E2E_CASE_TIMEOUT=900 \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/command_roundtrip.py" measure
