#!/usr/bin/env bash
# Signs the packages of a release with minisign and writes the update
# manifest that the program reads (DIR/update.json).
#
# Usage: scripts/release.sh --key SECRET_KEY --base-url URL [--notes TEXT] DIR
#   DIR holds the packages of one version (make package): at most one
#   .AppImage, .deb and .rpm each. Every package gets <package>.sig beside
#   it; the manifest lists each under its platform key with URL + file name.
#   A password-protected key asks for its password once (from the terminal,
#   or the first line of standard input when that is not a terminal).
# Nothing in DIR changes unless every step succeeds.
set -euo pipefail

usage() { echo "usage: $0 --key SECRET_KEY --base-url URL [--notes TEXT] DIR" >&2; exit 2; }
die() { echo "release: $*" >&2; exit 1; }

key= base_url= notes=
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --base-url) [ $# -ge 2 ] || usage; base_url=$2; shift 2 ;;
    --notes) [ $# -ge 2 ] || usage; notes=$2; shift 2 ;;
    --*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -n "$key" ] && [ -n "$base_url" ] || usage
dir=$1
[ -d "$dir" ] || die "$dir is not a folder"
[ -r "$key" ] || die "cannot read the secret key $key"
[[ "$base_url" =~ ^https?://[^/?#]+(/[^?#]*)?$ ]] || die "the base URL must be an absolute http(s) URL without query: $base_url"
base_url=${base_url%/}
for tool in minisign dpkg-deb rpm unsquashfs python3; do
  command -v "$tool" >/dev/null || die "$tool missing (run scripts/setup.sh)"
done

# --- the packages and their version ----------------------------------------
shopt -s nullglob
appimages=("$dir"/*.AppImage) debs=("$dir"/*.deb) rpms=("$dir"/*.rpm)
shopt -u nullglob
for kind in appimages debs rpms; do
  declare -n found=$kind
  [ ${#found[@]} -le 1 ] || die "$dir holds more than one ${kind%s}: ${found[*]}"
done
[ $((${#appimages[@]} + ${#debs[@]} + ${#rpms[@]})) -gt 0 ] || die "$dir holds no .AppImage, .deb or .rpm"

# The AppImage's version is in the desktop entry at the root of its image.
appimage_version() {
  local file=$1 offset entry
  offset=$(python3 - "$file" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    header = f.read(64)
if header[:4] != b"\x7fELF" or header[4] != 2 or header[5] != 1:
    sys.exit("not a 64-bit little-endian ELF file")
shoff, = struct.unpack_from("<Q", header, 0x28)
shentsize, shnum = struct.unpack_from("<HH", header, 0x3A)
print(shoff + shentsize * shnum)
EOF
  ) || return 1
  entry=$(unsquashfs -o "$offset" -l "$file" 2>/dev/null | sed -n 's|^squashfs-root/\([^/]*\.desktop\)$|\1|p' | head -1)
  [ -n "$entry" ] || return 1
  unsquashfs -o "$offset" -cat "$file" "$entry" 2>/dev/null | sed -n 's/^X-AppImage-Version=//p'
}

declare -A versions=()
for file in "${appimages[@]}"; do versions[$file]=$(appimage_version "$file") || die "cannot read the version of $file"; done
# dpkg and rpm spell a pre-release with ~ where the version has -.
for file in "${debs[@]}"; do versions[$file]=$(dpkg-deb -f "$file" Version | tr '~' '-') || die "cannot read $file"; done
for file in "${rpms[@]}"; do versions[$file]=$(rpm -qp --qf '%{VERSION}' "$file" 2>/dev/null | tr '~' '-') || die "cannot read $file"; done
version=
for file in "${!versions[@]}"; do
  [ -n "${versions[$file]}" ] || die "cannot read the version of $file"
  [ -z "$version" ] || [ "$version" = "${versions[$file]}" ] ||
    die "the packages are of different versions: $version and ${versions[$file]} ($file)"
  version=${versions[$file]}
done
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  die "'$version' is not a semantic version"

# --- signatures --------------------------------------------------------------
# A key whose second line starts with "EdSc" is encrypted with a password.
password= encrypted=
if sed -n 2p "$key" | base64 -d 2>/dev/null | head -c 4 | grep -q '^EdSc'; then
  encrypted=1
  if [ -t 0 ]; then
    read -rsp "Password for $key: " password </dev/tty
    echo >&2
  else
    IFS= read -r password || die "the key $key needs a password on standard input"
  fi
fi

parts=()
cleanup() { [ ${#parts[@]} -eq 0 ] || rm -f "${parts[@]}"; }
trap cleanup EXIT

sign() {
  local file=$1 name comment
  name=$(basename "$file")
  # Tab-separated fields; the program compares "version:" with the manifest.
  comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")
  parts+=("$file.sig.part")
  if [ -n "$encrypted" ]; then
    printf '%s\n' "$password" | minisign -S -H -s "$key" -m "$file" -x "$file.sig.part" -t "$comment" >/dev/null
  else
    minisign -S -H -s "$key" -m "$file" -x "$file.sig.part" -t "$comment" </dev/null >/dev/null
  fi || die "minisign could not sign $file"
}

entries=()
for kind_files in "appimage:${appimages[*]:-}" "deb:${debs[*]:-}" "rpm:${rpms[*]:-}"; do
  kind=${kind_files%%:*} file=${kind_files#*:}
  [ -n "$file" ] || continue
  sign "$file"
  entries+=("$kind" "$file")
done
password=

# --- manifest ----------------------------------------------------------------
python3 - "$dir/update.json.part" "$version" "$notes" "$base_url" "${entries[@]}" <<'EOF'
import base64, datetime, json, os, sys, urllib.parse
out, version, notes, base_url, *pairs = sys.argv[1:]
platforms = {}
for kind, path in zip(pairs[::2], pairs[1::2]):
    with open(path + ".sig.part", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    # Only kind-specific keys: a bare linux-x86_64 entry would be every
    # package kind's fallback and hand one kind another kind's package.
    platforms["linux-x86_64-" + kind] = {
        "url": base_url + "/" + urllib.parse.quote(os.path.basename(path)),
        "signature": signature,
    }
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": platforms,
}
with open(out, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
EOF
parts+=("$dir/update.json.part")

for ((i = 1; i < ${#entries[@]}; i += 2)); do
  mv "${entries[i]}.sig.part" "${entries[i]}.sig"
done
mv "$dir/update.json.part" "$dir/update.json"
parts=()
echo "release: signed ${version} in $dir (update.json, $((${#entries[@]} / 2)) signatures)" >&2
