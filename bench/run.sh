#!/usr/bin/env bash
# `make bench`: every benchmark of bench/ against one build folder.
#   - Google Benchmark programs: executables <build>/bench/*_bench that answer
#     --benchmark_list_tests;
#   - scripts bench/*.sh (other than this one and the half-hour soak, which
#     `make soak` runs), given the build folder;
#   - sandbox measurements bench/*.py that define `def measure(h):`, run by the
#     end-to-end harness (tests/e2e/run_case.py) against <build>/tavrin-trading,
#     unless a bench/<same name>.sh runs them itself.
# One failing benchmark does not stop the others; the exit status tells.
# Usage: bench/run.sh [BUILD_DIR]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
failed=()

section() { printf '\n==== %s ====\n' "$1"; }

for program in "$build"/bench/*_bench; do
  [ -x "$program" ] || continue
  "$program" --benchmark_list_tests >/dev/null 2>&1 || continue
  section "$(basename "$program")"
  "$program" || failed+=("$(basename "$program")")
done

for script in "$root"/bench/*.sh; do
  case "$(basename "$script")" in run.sh | soak.sh) continue ;; esac
  section "$(basename "$script")"
  bash "$script" "$build" || failed+=("$(basename "$script")")
done

for script in "$root"/bench/*.py; do
  grep -q '^def measure(h):' "$script" || continue
  [ -e "${script%.py}.sh" ] && continue  # its own script runs it
  section "$(basename "$script")"
  TAVRIN_BINARY="$build/tavrin-trading" TAVRIN_E2E_CASE_TIMEOUT=900 \
    /usr/bin/python3 "$root/tests/e2e/run_case.py" "$script" measure || failed+=("$(basename "$script")")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
