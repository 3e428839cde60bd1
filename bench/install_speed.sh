#!/usr/bin/env bash
# Time and peak memory of a whole AppImage update (download over HTTPS on
# loopback verified on the way, then the rename) beside the download alone
# and a plain cp + sync of the same file, all into a folder on the build's
# disk, for each size given (default 256 MiB).
# Goals: peak - baseline < 32 MiB; update <= 1.5 x the download alone.
# Usage: bench/install_speed.sh [BUILD_DIR] [SIZE_MIB...]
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
shift || true
sizes="${*:-256}"
INSTALL_BENCH="$bench" INSTALL_BENCH_MIB="$sizes" INSTALL_BENCH_DIR="$disk" \
  TAVRIN_E2E_CASE_TIMEOUT=600 \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/install_speed.py" measure
