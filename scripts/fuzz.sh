#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) and runs each
# for SECONDS from its seed corpus in fuzz/corpus/<target>/. New inputs go to
# <build>/corpus/<target>/, crashes and leaks to <build>/artifacts/. Fails when
# any target crashes, leaks, hangs or trips a sanitizer; prints per target the
# executions, executions per second and coverage, and appends them to
# <build>/fuzz-history.tsv.
# Usage: scripts/fuzz.sh [BUILD_DIR] [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build-fuzz}"
seconds="${2:-${FUZZ_SECONDS:-60}}"
shift $(($# > 2 ? 2 : $#))

# libstdc++ 12 offers std::expected only when the compiler announces C++20
# concepts in full; clang 16 implements what <expected> needs but still
# announces the older value.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
flags+=" -fno-omit-frame-pointer -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S "$root" -B "$dir" -G Ninja -DTAVRIN_FUZZ=ON -DTAVRIN_HARDENING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$dir"
dir="$(cd "$dir" && pwd)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi

mkdir -p "$dir/artifacts" "$dir/logs"
failed=()
printf '%-20s %12s %10s %8s %8s %8s\n' target executions exec/s cov ft corpus
for target in "${targets[@]}"; do
  program="$dir/fuzz/${target}_fuzz"
  seeds="$root/fuzz/corpus/$target"
  corpus="$dir/corpus/$target"
  log="$dir/logs/$target.log"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -max_len=16384 -print_final_stats=1
           -artifact_prefix="$dir/artifacts/$target-")
  [ -f "$root/fuzz/$target.dict" ] && options+=(-dict="$root/fuzz/$target.dict")
  status=0
  "$program" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(find "$corpus" -type f | wc -l)
  printf '%-20s %12s %10s %8s %8s %8s\n' "$target" "${executions:--}" "${rate:--}" \
    "${cov:--}" "${ft:--}" "$units"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$target" "$seconds" \
    "${executions:-0}" "${rate:-0}" "${cov:-0}" "${ft:-0}" "$status" >>"$dir/fuzz-history.tsv"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "fuzz: $target failed (status $status); log $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" >&2 || tail -20 "$log" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
