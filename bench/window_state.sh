#!/usr/bin/env bash
# Window-state restore (window ready → last restore step) and save at exit,
# timed on a real GTK window under Xvfb; the save once on a tmpfs and once
# on the disk under the build folder (where fsync costs what it costs).
# Usage: bench/window_state.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-40}
program="$build/bench/window_state_timing"
[ -x "$program" ] || { echo "build $program first (ninja -C $build window_state_timing)" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed" >&2; exit 2; }

disk=$(mktemp -d "$build/window-state-bench.XXXXXX")
memory=$(mktemp -d /dev/shm/window-state-bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$disk" "$memory"' EXIT
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
for directory in "$memory" "$disk"; do
  echo "-- state directory: $directory"
  xvfb-run -a -s "-screen 0 1920x1200x24" "$program" "$directory" "$rounds"
done
