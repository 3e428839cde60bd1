#!/usr/bin/env bash
# Peak resident memory of the updater's download-and-verify of a package
# (256 MiB by default) served over HTTPS on loopback in the end-to-end sandbox.
# Goal: peak <= package size + 16 MiB.
# Usage: bench/download_memory.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
bench="$build/bench/download_bench"
[ -x "$bench" ] || { echo "download_memory: build $bench first" >&2; exit 2; }
command -v minisign >/dev/null || { echo "download_memory: minisign is needed" >&2; exit 2; }
DOWNLOAD_BENCH="$bench" DOWNLOAD_BENCH_MIB="${2:-256}" TAVRIN_E2E_CASE_TIMEOUT=600 \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/download_memory.py" measure
