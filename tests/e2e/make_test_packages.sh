#!/usr/bin/env bash
# The packages the packaging and release cases share, made once per test run:
# OUT/current (the three packages of this build) and OUT/next (the AppImage
# and .deb of the next release, for the update-path and repository cases).
# Usage: make_test_packages.sh BUILD_DIR OUT_DIR NEXT_PROGRAM NEXT_VERSION
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=$1 out=$2 next_program=$3 next_version=$4
rm -rf "$out"
mkdir -p "$out"
bash "$root/packaging/make-packages.sh" "$build" "$out/current"
bash "$root/packaging/make-packages.sh" --program "$next_program" --version "$next_version" --kinds "appimage deb" \
  "$build" "$out/next"
