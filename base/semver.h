// Semantic Versioning 2.0.0: parsing, canonical text and the ordering the
// updater uses (precedence, then build metadata as a final tie-break).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavrin::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers

  std::string to_string() const;  // canonical form, e.g. "1.4.0-rc.1+build.7"
};

// Strict SemVer 2.0.0 text.
Result<Version> parse(std::string_view text);
// As parse(), after removing any number of leading letters 'v'.
Result<Version> parse_without_v(std::string_view text);

// Precedence (major, minor, patch, pre-release), then build metadata:
// none < any; identifiers compared in turn, digits-only below others,
// digits-only by value then shorter text lower, others by bytes, shorter list lower.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
  return compare(a, b);
}

}  // namespace tavrin::semver
