#!/usr/bin/env bash
# Signs the packages of a release with minisign and writes the update
# manifest that the program reads (DIR/update.json).
#
# Usage: scripts/release.sh --key SECRET_KEY --base-url URL [--notes TEXT]
#                           [--repo-key OPENPGP_KEY] DIR
#   DIR holds the packages of one version (make package): at most one
#   .AppImage, .deb and .rpm each. Every package gets <package>.sig beside
#   it; the manifest lists each under its platform key with URL + file name.
#   A password-protected key asks for its password once (from the terminal,
#   or the first line of standard input when that is not a terminal).
#   --repo-key (an armoured OpenPGP secret key file, or a key id of the
#   caller's GnuPG home) also writes DIR/apt (a signed apt repository of the
#   .deb) and DIR/rpm (a signed rpm repository of the .rpm, which is signed
#   with rpmsign before anything else signs it), each with its public key.
# Nothing in DIR changes unless every step succeeds.
set -euo pipefail

usage() { echo "usage: $0 --key SECRET_KEY --base-url URL [--notes TEXT] [--repo-key OPENPGP_KEY] DIR" >&2; exit 2; }
die() { echo "release: $*" >&2; exit 1; }

key= base_url= notes= repo_key=
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --base-url) [ $# -ge 2 ] || usage; base_url=$2; shift 2 ;;
    --notes) [ $# -ge 2 ] || usage; notes=$2; shift 2 ;;
    --repo-key) [ $# -ge 2 ] || usage; repo_key=$2; shift 2 ;;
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
tools=(minisign dpkg-deb rpm unsquashfs python3)
[ -z "$repo_key" ] || tools+=(gpg apt-ftparchive createrepo_c rpmsign gzip)
for tool in "${tools[@]}"; do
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

parts=() private_gnupg=
cleanup() {
  # The agent that a private GnuPG home started must not outlive it.
  [ -z "$private_gnupg" ] || gpgconf --homedir "$private_gnupg" --kill gpg-agent 2>/dev/null || true
  [ ${#parts[@]} -eq 0 ] || rm -rf "${parts[@]}"
}
trap cleanup EXIT

# --- repositories (first: rpmsign changes the .rpm that minisign then signs) --
if [ -n "$repo_key" ]; then
  staging=$(mktemp -d "$dir/.release-XXXXXX")
  parts+=("$staging")
  if [ -f "$repo_key" ]; then
    # A key file goes into a GnuPG home of its own, gone with the staging folder.
    gnupg_home="$staging/gnupg" private_gnupg="$staging/gnupg"
    mkdir -m 700 "$gnupg_home"
    gpg --homedir "$gnupg_home" --batch --quiet --import "$repo_key" 2>/dev/null ||
      die "cannot import the OpenPGP key $repo_key"
    repo_key_id=$(gpg --homedir "$gnupg_home" --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}')
    [ -n "$repo_key_id" ] || die "$repo_key holds no secret key"
  else
    gnupg_home=${GNUPGHOME:-$HOME/.gnupg}
    repo_key_id=$repo_key
    gpg --homedir "$gnupg_home" --batch --list-secret-keys "$repo_key_id" >/dev/null 2>&1 ||
      die "no secret key $repo_key_id in $gnupg_home"
  fi
  gpg_sign() { gpg --homedir "$gnupg_home" --batch --yes --local-user "$repo_key_id" "$@"; }

  if [ ${#debs[@]} -eq 1 ]; then
    apt_root="$staging/apt" dists="$staging/apt/dists/stable"
    mkdir -p "$apt_root/pool/main" "$dists/main/binary-amd64"
    cp "${debs[0]}" "$apt_root/pool/main/"
    (cd "$apt_root" && apt-ftparchive packages pool) >"$dists/main/binary-amd64/Packages" ||
      die "apt-ftparchive could not index ${debs[0]}"
    gzip -9nk "$dists/main/binary-amd64/Packages"
    apt-ftparchive -o APT::FTPArchive::Release::Origin="Tavrin Trading" \
      -o APT::FTPArchive::Release::Label="Tavrin Trading" -o APT::FTPArchive::Release::Suite=stable \
      -o APT::FTPArchive::Release::Codename=stable -o APT::FTPArchive::Release::Architectures=amd64 \
      -o APT::FTPArchive::Release::Components=main release "$dists" >"$staging/Release" ||
      die "apt-ftparchive could not write the Release file"
    mv "$staging/Release" "$dists/Release"
    gpg_sign --clearsign -o "$dists/InRelease" "$dists/Release" 2>/dev/null || die "gpg could not sign the apt repository"
    gpg_sign --armor --detach-sign -o "$dists/Release.gpg" "$dists/Release" 2>/dev/null ||
      die "gpg could not sign the apt repository"
    gpg --homedir "$gnupg_home" --batch --export "$repo_key_id" >"$apt_root/tavrin-trading.gpg"
  fi

  if [ ${#rpms[@]} -eq 1 ]; then
    rpm_root="$staging/rpm"
    mkdir -p "$rpm_root"
    cp "${rpms[0]}" "$rpm_root/"
    signed_rpm="$rpm_root/$(basename "${rpms[0]}")"
    rpmsign --define "_gpg_name $repo_key_id" --define "_gpg_path $gnupg_home" --define "__gpg $(command -v gpg)" \
      --addsign "$signed_rpm" </dev/null \
      >/dev/null 2>&1 || die "rpmsign could not sign ${rpms[0]}"
    createrepo_c --quiet "$rpm_root" >/dev/null || die "createrepo_c could not index ${rpms[0]}"
    gpg_sign --armor --detach-sign -o "$rpm_root/repodata/repomd.xml.asc" "$rpm_root/repodata/repomd.xml" 2>/dev/null ||
      die "gpg could not sign the rpm repository"
    gpg --homedir "$gnupg_home" --batch --armor --export "$repo_key_id" >"$rpm_root/RPM-GPG-KEY-tavrin-trading"
    # The updater's download is the same signed file that the repository holds.
    rpms=("$signed_rpm")
  fi
fi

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
  mv "${entries[i]}.sig.part" "$dir/$(basename "${entries[i]}").sig"
done
if [ -n "$repo_key" ]; then
  if [ ${#rpms[@]} -eq 1 ]; then cp -p "${rpms[0]}" "$dir/.$(basename "${rpms[0]}").part" && mv "$dir/.$(basename "${rpms[0]}").part" "$dir/$(basename "${rpms[0]}")"; fi
  for repo in apt rpm; do
    [ -d "$staging/$repo" ] || continue
    rm -rf "$dir/$repo" && mv "$staging/$repo" "$dir/$repo"
  done
fi
mv "$dir/update.json.part" "$dir/update.json"
parts=("${staging:-}")
[ -n "${staging:-}" ] || parts=()
echo "release: signed ${version} in $dir (update.json, $((${#entries[@]} / 2)) signatures)" >&2
