#include <cstring>

#include "config/app_config.h"

namespace tavrin::config {

namespace {

constexpr std::size_t kPrefixLength = 24;
constexpr std::size_t kMarkerLength = 27;

// The packaging step finds this text in the executable and overwrites the
// last three letters (DEB, RPM, APP, ...). Kept in writable-looking storage
// and read through a volatile pointer so the compiler cannot fold the value
// it sees at build time into the code.
[[gnu::used]] volatile const char kPackageKindMarker[kMarkerLength + 1] =
    "TAVRIN-PKG-KIND-MARKER::___";

}  // namespace

std::string marker_prefix() {
  std::string text(kMarkerLength, '\0');
  for (std::size_t i = 0; i < kMarkerLength; ++i) text[i] = kPackageKindMarker[i];
  return text.substr(0, kPrefixLength);
}

std::optional<PackageKind> package_kind_from_marker(std::string_view marker) {
  if (marker.size() != kMarkerLength) return std::nullopt;
  std::string_view letters = marker.substr(kPrefixLength);
  if (letters == "DEB") return PackageKind::kDeb;
  if (letters == "RPM") return PackageKind::kRpm;
  if (letters == "APP") return PackageKind::kAppImage;
  if (letters == "MSI") return PackageKind::kMsi;
  if (letters == "NSS") return PackageKind::kNsis;
  return std::nullopt;
}

std::optional<PackageKind> current_package_kind() {
  std::string text(kMarkerLength, '\0');
  for (std::size_t i = 0; i < kMarkerLength; ++i) text[i] = kPackageKindMarker[i];
  return package_kind_from_marker(text);
}

std::string_view installer_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::kDeb: return "deb";
    case PackageKind::kRpm: return "rpm";
    case PackageKind::kAppImage: return "appimage";
    case PackageKind::kMsi: return "msi";
    case PackageKind::kNsis: return "nsis";
  }
  return "unknown";
}

}  // namespace tavrin::config
