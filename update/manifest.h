// The update manifest that an endpoint returns, and the choice of the entry
// for this system by platform key.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/semver.h"
#include "base/url.h"
#include "config/app_config.h"
#include "update/rfc3339.h"

namespace tavrin::update {

struct PlatformEntry {
  url::Url url;
  std::string signature;  // Base64 of the minisign signature file
};

struct Manifest {
  semver::Version version;  // leading 'v' letters removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Present: a static manifest. Absent: a dynamic one, with `url` and `signature`.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<url::Url> url;
  std::optional<std::string> signature;
};

// Interprets already-parsed JSON. Null members count as absent; every member
// that is present must have its type even when the chosen form ignores it.
Result<Manifest> parse_manifest(const nlohmann::json& json);

// "<os>-<arch>-<installer>" (when the package kind has one), then "<os>-<arch>".
std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch,
                                             std::optional<config::PackageKind> kind);

// The first candidate with both a download URL and a signature.
Result<PlatformEntry> select_platform(const Manifest& manifest,
                                      std::span<const std::string> candidates);

}  // namespace tavrin::update
