// The fixed configuration compiled into the program, the package
// information beside it, and the package-kind marker.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/semver.h"

namespace tavrin::config {

inline constexpr std::string_view kProductName = "Tavrin Trading";
inline constexpr std::string_view kMainWindowLabel = "main";
// The shell's own origin: a custom scheme registered with the web view, and
// the host name that stands for it where a platform reaches it over http.
inline constexpr std::string_view kLocalScheme = "tavrin";
inline constexpr std::string_view kLocalSchemeHost = "localhost";
inline constexpr std::string_view kLocalOriginHost = "tavrin.localhost";
// Answer of the app group's page-API-version command.
inline constexpr std::string_view kPageApiVersion = "1.0.0";

struct PackageInfo {
  std::string name;
  semver::Version version;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::string dashboard_host;
  bool freeze_prototype = false;
  bool page_api_global = true;  // pages get the page API (the shell's scripts)
  // A build for local development: http(s)://localhost pages stay in the window.
  bool local_development = false;
  std::map<std::string, nlohmann::json, std::less<>> plugin_sections;

  // https://<dashboard host>/dashboard
  std::string dashboard_url() const;
  // https://<dashboard host>
  std::string dashboard_origin() const;
  // The plugin's configuration section, or nothing (only "updater" has one).
  std::optional<nlohmann::json> plugin_section(std::string_view registered_name) const;
};

// Builds the record from the build settings. The version text is parsed here;
// a failure is a fault of the build, reported as an error.
Result<AppConfig> build_app_config();
Result<PackageInfo> build_package_info();

// Process-wide read-only instances, built on first use.
const AppConfig& app_config();
const PackageInfo& package_info();

enum class PackageKind { kDeb, kRpm, kAppImage, kMsi, kNsis };

// Maps a marker text (27 bytes: 24-byte prefix + 3 letters) to a package kind.
std::optional<PackageKind> package_kind_from_marker(std::string_view marker);
// Reads the marker that the packaging step wrote into this executable.
std::optional<PackageKind> current_package_kind();
// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view installer_name(PackageKind kind);
// The fixed prefix of the marker (the packaging step searches for it).
std::string marker_prefix();

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // 32 x 32 x 4, rows top to bottom, not premultiplied
  int width = 0;
  int height = 0;
};
WindowIcon default_window_icon();

}  // namespace tavrin::config
