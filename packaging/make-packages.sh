#!/usr/bin/env bash
# Makes the .deb, .rpm and AppImage of a configured build (`make package`).
# Each package's copy of the program is stripped and marked with its package
# kind; the packages land in DIST_DIR only once they are complete.
#
# Usage: packaging/make-packages.sh [--program FILE --version VERSION]
#                                   [--kinds "deb rpm appimage"] BUILD_DIR DIST_DIR
#   --program/--version package another build of the same tree (the
#   end-to-end tests' next release); both come from BUILD_DIR otherwise.
set -euo pipefail
umask 022
root="$(cd "$(dirname "$0")/.." && pwd)"
files="$root/packaging/files"

usage() { echo "usage: $0 [--program FILE --version VERSION] [--kinds \"deb rpm appimage\"] BUILD_DIR DIST_DIR" >&2; exit 2; }
program= version= kinds="deb rpm appimage"
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --kinds) kinds=$2; shift 2 ;;
    --*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
build="$(cd "$1" && pwd)"
env_file="$build/packaging/package.env"
[ -f "$env_file" ] || { echo "$0: $env_file missing: configure and build $build first" >&2; exit 1; }
# shellcheck source=/dev/null
. "$env_file"
[ "${TAVRIN_LOCAL_DEVELOPMENT:-false}" = false ] ||
  { echo "$0: $build is a local-development build (TAVRIN_LOCAL_DEVELOPMENT=ON); packages never are" >&2; exit 1; }
program=${program:-$TAVRIN_PROGRAM}
version=${version:-$TAVRIN_VERSION}
[ -x "$program" ] || { echo "$0: $program missing: build it first" >&2; exit 1; }
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  { echo "$0: '$version' is not a semantic version" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps rpmbuild mksquashfs patchelf strip; do
  command -v "$tool" >/dev/null || { echo "$0: $tool missing (run scripts/setup.sh)" >&2; exit 1; }
done
mkdir -p "$2"
dist="$(cd "$2" && pwd)"

name=tavrin-trading
app_id=$TAVRIN_APP_ID
host=$TAVRIN_DASHBOARD_HOST
icon_sizes=${TAVRIN_ICON_SIZES//;/ }
# A pre-release (0.3.0-beta.1) must sort before its release in dpkg and rpm.
package_version=${version//-/\~}
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
release_date=$(date -u -d "@$epoch" +%F)
maintainer="Tavrin <support@tavrin.example>"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

deliver() {  # moves a finished package into DIST_DIR in one step
  cp "$1" "$dist/.$(basename "$1").part"
  mv "$dist/.$(basename "$1").part" "$dist/$(basename "$1")"
}

fill() {  # template -> stdout, with this build's values
  sed -e "s|@APP_ID@|$app_id|g" -e "s|@DASHBOARD_HOST@|$host|g" -e "s|@VERSION@|$version|g" \
      -e "s|@DATE@|$release_date|g" "$1"
}

# The files every package installs, under DIR/usr, with the program marked KIND.
stage() {
  local dir=$1 kind=$2
  install -d "$dir/usr/bin" "$dir/usr/share/applications" "$dir/usr/share/metainfo" \
             "$dir/usr/share/doc/$name" "$dir/usr/share/man/man1"
  install -m 0755 "$program" "$dir/usr/bin/$name"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$dir/usr/bin/$name"
  bash "$root/scripts/set-package-kind.sh" "$dir/usr/bin/$name" "$kind"
  fill "$files/desktop-entry.in" > "$dir/usr/share/applications/$app_id.desktop"
  fill "$files/metainfo.xml.in" > "$dir/usr/share/metainfo/$app_id.metainfo.xml"
  for size in $icon_sizes; do
    install -D -m 0644 "$TAVRIN_ICON_DIR/$size.png" "$dir/usr/share/icons/hicolor/${size}x${size}/apps/$name.png"
  done
  fill "$files/copyright.in" > "$dir/usr/share/doc/$name/copyright"
  gzip -9n < "$files/$name.1" > "$dir/usr/share/man/man1/$name.1.gz"
  touch -d "@$epoch" "$dir/usr/share/man/man1/$name.1.gz"
}

make_deb() {
  local tree="$work/deb"
  stage "$tree" DEB
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$name" "$package_version" "$version" "$maintainer" "$(date -u -R -d "@$epoch")" |
    gzip -9n > "$tree/usr/share/doc/$name/changelog.gz"
  # Depends from the libraries the program links, as dpkg-shlibdeps finds them.
  mkdir -p "$work/shlibs/debian"
  printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$name" "$name" > "$work/shlibs/debian/control"
  local depends
  depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$tree/usr/bin/$name" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { echo "$0: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
  install -d "$tree/DEBIAN"
  cat > "$tree/DEBIAN/control" <<EOF
Package: $name
Version: $package_version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)
Depends: $depends
Section: misc
Priority: optional
Homepage: https://$host/
Description: desktop app for the Tavrin trading dashboard
 Tavrin Trading shows the Tavrin trading dashboard in one native window:
 links that leave the dashboard open in the default browser, dashboard
 alerts become desktop notifications, a second launch brings the running
 window to the front, and signed updates install themselves at start.
EOF
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$tree/DEBIAN/md5sums"
  find "$tree" -newermt "@$epoch" -exec touch -h -d "@$epoch" {} +
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$tree" "$work/${name}_${package_version}_amd64.deb" >/dev/null
  deliver "$work/${name}_${package_version}_amd64.deb"
}

make_rpm() {
  local tree="$work/rpm-stage" icons=""
  stage "$tree" RPM
  for size in $icon_sizes; do icons+="/usr/share/icons/hicolor/${size}x${size}/apps/$name.png"$'\n'; done
  local recipe="$work/$name.rpm-recipe"
  sed -e "s|@RPM_VERSION@|$package_version|g" -e "s|@STAGE@|$tree|g" -e "s|@APP_ID@|$app_id|g" \
      -e "s|@DASHBOARD_HOST@|$host|g" "$files/$name.rpm-recipe.in" |
    awk -v icons="$icons" '{ if ($0 == "@ICON_FILES@") printf "%s", icons; else print }' > "$recipe"
  SOURCE_DATE_EPOCH=$epoch rpmbuild -bb --quiet --target x86_64 \
    --define "_topdir $work/rpmbuild" --define "_rpmdir $work/rpms" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    --define "use_source_date_epoch_as_buildtime 1" "$recipe" >/dev/null
  deliver "$work/rpms/$name-$package_version-1.x86_64.rpm"
}

# The AppImage bundles what a GTK and WebKitGTK desktop does not already
# have (see README, "Packages"); the rest comes from the system.
bundled_libraries=(libsodium.so.23)

make_appimage() {
  local appdir="$work/AppDir"
  stage "$appdir" APP
  cat "$files/copyright-appimage-runtime" >> "$appdir/usr/share/doc/$name/copyright"
  install -d "$appdir/usr/lib"
  for library in "${bundled_libraries[@]}"; do
    local path
    path=$(ldd "$program" | awk -v lib="$library" '$1 == lib { print $3 }')
    [ -n "$path" ] || { echo "$0: $program does not link $library" >&2; exit 1; }
    install -m 0644 "$(readlink -f "$path")" "$appdir/usr/lib/$library"
  done
  patchelf --set-rpath '$ORIGIN/../lib' "$appdir/usr/bin/$name"
  install -m 0755 "$files/AppRun" "$appdir/AppRun"
  sed -e '$a X-AppImage-Version='"$version" "$appdir/usr/share/applications/$app_id.desktop" > "$appdir/$app_id.desktop"
  install -m 0644 "$TAVRIN_ICON_DIR/256.png" "$appdir/$name.png"
  ln -s "$name.png" "$appdir/.DirIcon"
  find "$appdir" -newermt "@$epoch" -exec touch -h -d "@$epoch" {} +
  # zstd: the runtime's SquashFS reader decodes it fastest, which is start-up time.
  mksquashfs "$appdir" "$work/image.sqfs" -root-owned -noappend -comp zstd -quiet -no-progress \
    -mkfs-time "$epoch" -all-time "$epoch" >/dev/null
  cp "$TAVRIN_RUNTIME" "$work/runtime"
  printf 'AI\002' | dd of="$work/runtime" bs=1 seek=8 conv=notrunc status=none  # AppImage type 2
  local file="$name-$version-x86_64.AppImage"
  cat "$work/runtime" "$work/image.sqfs" > "$work/$file"
  chmod 0755 "$work/$file"
  deliver "$work/$file"
}

for kind in $kinds; do
  case "$kind" in
    deb) make_deb ;;
    rpm) make_rpm ;;
    appimage) make_appimage ;;
    *) echo "$0: unknown package kind $kind" >&2; exit 2 ;;
  esac
done
for kind in $kinds; do
  case "$kind" in
    deb) echo "$dist/${name}_${package_version}_amd64.deb" ;;
    rpm) echo "$dist/$name-$package_version-1.x86_64.rpm" ;;
    appimage) echo "$dist/$name-$version-x86_64.AppImage" ;;
  esac
done
