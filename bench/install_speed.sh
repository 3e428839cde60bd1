#!/usr/bin/env bash
# Time and peak memory of a whole AppImage update of a 256 MiB release
# (download over HTTPS on loopback, verify, replace the AppImage) beside a
# plain cp + sync of the same file, both into a folder on the build's disk.
# Goals: update <= 1.5 x the copy; peak <= package size + 16 MiB.
# Usage: bench/install_speed.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
bench="$build/bench/install_bench"
[ -x "$bench" ] || { echo "install_speed: build $bench first" >&2; exit 2; }
command -v minisign >/dev/null || { echo "install_speed: minisign is needed" >&2; exit 2; }
disk="$build/bench-install"
rm -rf "$disk"
mkdir -p "$disk"
trap 'rm -rf "$disk"' EXIT
INSTALL_BENCH="$bench" INSTALL_BENCH_MIB="${2:-256}" INSTALL_BENCH_DIR="$disk" \
  TAVRIN_E2E_CASE_TIMEOUT=600 \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/install_speed.py" measure
