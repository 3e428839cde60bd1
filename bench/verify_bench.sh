#!/usr/bin/env bash
# Signature verification throughput on a 256 MiB package, prehashed ("ED") and
# legacy ("Ed"), against `minisign -V` on the same file and signature.
# Usage: bench/verify_bench.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build}
size_mib=${2:-256}
runs=${3:-5}
bench="$build/bench/verify_bench"
[ -x "$bench" ] || { echo "build $bench first (ninja -C $build verify_bench)" >&2; exit 2; }
command -v minisign >/dev/null || { echo "minisign is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/package"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package" -x "$work/prehashed.sig" \
  -t "version:0.3.1" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package" -x "$work/legacy.sig" \
  -t "version:0.3.1" >/dev/null

median() { sort -n | sed -n "$((runs / 2 + 1))p"; }

# Our verification and `minisign -V` alternate, so that load from elsewhere on
# the machine falls on both alike. The package is in the page cache for minisign.
printf '%-10s %10s %10s %12s %14s %7s\n' algorithm ours_s minisign_s ours_MiB/s minisign_MiB/s ratio
for kind in prehashed legacy; do
  ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    ours+=("$("$bench" "$work/package" "$work/$kind.sig" "$work/key.pub" 0.3.1 1)")
    start=$(date +%s%N)
    minisign -V -q -p "$work/key.pub" -x "$work/$kind.sig" -m "$work/package"
    end=$(date +%s%N)
    theirs+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')")
  done
  o=$(printf '%s\n' "${ours[@]}" | median)
  t=$(printf '%s\n' "${theirs[@]}" | median)
  awk -v k="$kind" -v o="$o" -v t="$t" -v m="$size_mib" 'BEGIN {
    printf "%-10s %10.3f %10.3f %12.0f %14.0f %7.2f\n", k, o, t, m / o, m / t, t / o }'
done
echo "median of $runs runs each; ratio = minisign time / our time (above 1: we are faster)"
