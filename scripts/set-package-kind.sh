#!/usr/bin/env bash
# Marks an executable with its package kind (DEB, RPM, APP, MSI or NSS) by
# rewriting the three letters after the marker prefix. The packaging step
# runs this on the copy it puts into each package.
set -euo pipefail
if [ $# -ne 2 ] || ! [[ "$2" =~ ^(DEB|RPM|APP|MSI|NSS)$ ]]; then
  echo "usage: $0 EXECUTABLE DEB|RPM|APP|MSI|NSS" >&2
  exit 2
fi
file=$1
kind=$2
# Assembled from two halves so this script never contains the marker itself.
prefix="TAVRIN-PKG-KIND-"'MARKER::'
offsets=$(grep -a -b -o "${prefix}..." "$file" | cut -d: -f1)
count=$(printf '%s\n' "$offsets" | grep -c . || true)
if [ "$count" -ne 1 ]; then
  echo "$0: expected exactly one package-kind marker in $file, found $count" >&2
  exit 1
fi
printf '%s' "$kind" | dd of="$file" bs=1 seek=$((offsets + ${#prefix})) conv=notrunc status=none
