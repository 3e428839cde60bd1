#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config make
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev libidn2-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (libFuzzer, sanitizers)
  clang-16 libclang-rt-16-dev
  # running headless and the end-to-end sandbox
  xvfb xserver-xorg-core xserver-xorg-video-dummy openbox dbus dbus-x11 x11-utils x11-xserver-utils
  xdotool wmctrl imagemagick
  # a Wayland session (sway refuses root: the tests run it as nobody) and the
  # desktop database tools that resolve x-scheme-handler defaults
  sway xdg-utils
  iproute2 util-linux procps ca-certificates openssl minisign
  python3 python3-gi python3-dbus gir1.2-glib-2.0
  fonts-dejavu-core
  # packages (make package) and their checks; the AppImage runtime links
  # SquashFS, FUSE and the decompressors statically
  dpkg-dev lintian devscripts rpm cpio squashfs-tools patchelf desktop-file-utils appstream
  # signed apt and rpm repositories (release.sh --repo-key)
  apt-utils createrepo-c gnupg
  libsquashfuse-dev libfuse3-dev fuse3 libzstd-dev liblzma-dev liblz4-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
