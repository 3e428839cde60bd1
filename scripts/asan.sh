#!/usr/bin/env bash
# Builds the display-free unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them: whatever the network sends to the
# parsers must not be able to corrupt memory.
set -euo pipefail
dir=${1:-build-asan}
folders=(base config update desktop shell_core windowstate)
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_HARDENING=OFF -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
available=$(ninja -C "$dir" -t targets all)
targets=()
names=()
for f in "${folders[@]}"; do
  if grep -q "^${f}_tests:" <<<"$available"; then
    targets+=("${f}_tests")
    names+=("$f")
  fi
done
[ ${#targets[@]} -gt 0 ] || exit 0
cmake --build "$dir" --target "${targets[@]}"
regex="^unit\\.($(IFS='|'; echo "${names[*]}"))\$"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$dir" --output-on-failure -R "$regex"
