/*
 * Builds the fixed AppConfig and PackageInfo from the macros in build_settings.h and exposes each
 * one as a process-wide constant built on first use. The window icon comes from the pixel table in
 * generated_icon.h. build_app_config adds a single plugin section, updater, whose endpoint is
 * derived from the dashboard host.
 */
#include "config/app_config.h"

#include <cstdlib>

#include "build_settings.h"
#include "generated_icon.h"

namespace tavrin::config {

namespace {

nlohmann::json updater_section(std::string_view host) {
  return nlohmann::json{
      {"endpoints", nlohmann::json::array({"https://" + std::string(host) + "/dl/update.json"})},
      {"pubkey", TAVRIN_UPDATER_PUBKEY},
      // The release script always signs the version; without it an old,
      // vulnerable release could be offered under a new number.
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
}

}  // namespace

std::string AppConfig::dashboard_url() const { return dashboard_origin() + "/dashboard"; }

std::string AppConfig::dashboard_origin() const { return "https://" + dashboard_host; }

// Returns a copy of the stored JSON. Any name other than updater gives nullopt.
std::optional<nlohmann::json> AppConfig::plugin_section(std::string_view registered_name) const {
  auto it = plugin_sections.find(registered_name);
  if (it == plugin_sections.end()) return std::nullopt;
  return it->second;
}

Result<AppConfig> build_app_config() {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.identifier = TAVRIN_APP_ID;
  config.dashboard_host = TAVRIN_DASHBOARD_HOST;
  config.local_development = TAVRIN_LOCAL_DEVELOPMENT;
  config.plugin_sections.emplace("updater", updater_section(config.dashboard_host));
  return config;
}

Result<PackageInfo> build_package_info() {
  auto version = semver::parse(TAVRIN_VERSION);
  // The version text is spliced into the message at compile time by string-literal concatenation.
  if (!version) return fail("invalid package version " TAVRIN_VERSION ": " + version.error().message);
  return PackageInfo{
      .name = std::string(kProductName),
      .version = std::move(*version),
  };
}

// The function-local static is built once, on the first call, with the language's thread-safe
// initialization. A failed build aborts the process instead of returning an error.
const AppConfig& app_config() {
  static const AppConfig config = [] {
    auto built = build_app_config();
    if (!built) std::abort();  // fixed at build time; cannot fail at run time
    return *std::move(built);
  }();
  return config;
}

const PackageInfo& package_info() {
  static const PackageInfo info = [] {
    auto built = build_package_info();
    if (!built) std::abort();
    return *std::move(built);
  }();
  return info;
}

WindowIcon default_window_icon() {
  return WindowIcon{.rgba = std::span<const std::uint8_t>(generated::kWindowIconRgba),
                    .width = generated::kWindowIconWidth,
                    .height = generated::kWindowIconHeight};
}

}  // namespace tavrin::config
