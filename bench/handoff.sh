#!/usr/bin/env bash
# Hand-off time of a second launch before and after it forwards its startup
# id, beside a bare gdbus call, in the end-to-end sandbox. See
# bench/handoff.py for what is measured. "Before" is HANDOFF_BEFORE (a
# tavrin-trading binary), or else the last revision without
# ExecuteCallbackWithPlatformData, built into <build>-handoff-before.
# Usage: bench/handoff.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
[ -x "$build/tavrin-trading" ] || { echo "handoff: build $build/tavrin-trading first" >&2; exit 2; }
before="${HANDOFF_BEFORE:-}"
if [ -z "$before" ]; then
  first=$(git -C "$root" log --reverse --format=%H -S ExecuteCallbackWithPlatformData -- src | head -n1)
  [ -n "$first" ] || { echo "handoff: no revision adds the platform-data hand-off" >&2; exit 2; }
  source_dir="$build-handoff-before-src"
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  git -C "$root" archive "$first^" | tar -x -C "$source_dir"
  cmake -S "$source_dir" -B "$build-handoff-before" -G Ninja >/dev/null
  cmake --build "$build-handoff-before" --target tavrin-trading >/dev/null
  before="$build-handoff-before/tavrin-trading"
fi
TAVRIN_BINARY="$build/tavrin-trading" HANDOFF_BEFORE="$before" TAVRIN_E2E_CASE_TIMEOUT=900 \
  /usr/bin/python3 "$root/tests/e2e/run_case.py" "$root/bench/handoff.py" measure
