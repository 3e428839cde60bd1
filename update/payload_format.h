// Which install procedure a downloaded payload takes, decided from the
// package kind of this build and the payload's first bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "config/app_config.h"

namespace tavrin::update {

inline constexpr std::string_view kInvalidPayloadFormat = "invalid updater binary format";

// Enough of a payload's first bytes to tell every format (the RPM lead).
inline constexpr std::size_t kPayloadHeadSize = 97;

enum class PayloadFormat {
  kDeb,         // handed to dpkg
  kRpm,         // handed to rpm
  kGzipTar,     // a tar.gz with the AppImage inside
  kElf,         // the AppImage itself
};

// Fails with kInvalidPayloadFormat when the payload does not fit the kind.
Result<PayloadFormat> check_payload_format(std::span<const std::uint8_t> payload,
                                           std::optional<config::PackageKind> kind);

// True for the kinds whose updates replace the AppImage: APP and no kind.
bool takes_appimage_install(std::optional<config::PackageKind> kind);

}  // namespace tavrin::update
