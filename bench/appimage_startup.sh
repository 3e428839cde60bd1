#!/usr/bin/env bash
# Package sizes of `make package`, and the AppImage's start-up overhead:
# exec -> window mapped for the AppImage file against the same program
# unpacked from it and run directly, alternating runs in one sandbox.
# See bench/appimage_startup.py for what is measured.
# Usage: bench/appimage_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
runs="${2:-7}"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$root/packaging/make-packages.sh" "$build" "$work/dist" >/dev/null
echo "package sizes:"
for file in "$work"/dist/*; do
  size=$(stat -c %s "$file")
  awk -v name="$(basename "$file")" -v size="$size" 'BEGIN { printf "  %-44s %9d bytes (%.2f MiB)\n", name, size, size / 1048576 }'
done
appimage=$(ls "$work"/dist/*.AppImage)
(cd "$work" && "$appimage" --appimage-extract >/dev/null)
TAVRIN_BINARY="$work/squashfs-root/usr/bin/tavrin-trading" APPIMAGE_FILE="$appimage" \
  STARTUP_RUNS="$runs" TAVRIN_E2E_CASE_TIMEOUT=$((120 + runs * 40)) \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/appimage_startup.py" measure
