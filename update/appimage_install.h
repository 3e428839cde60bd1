// Replaces an AppImage with a verified release: the new file is written
// beside the old one and renamed over it in one step, so the path always
// holds a complete program, the old or the new.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::update {

inline constexpr std::string_view kNotSameMountPoint =
    "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kAppImageNotInArchive =
    "binary for the current target not found in the archive";
// The old AppImage's second name inside the temporary directory while the
// install runs.
inline constexpr std::string_view kBackupName = "current_app.AppImage";
inline constexpr std::string_view kAppImageTempPrefix = "tavrin-update-";

// `payload` is an ELF AppImage or a tar.gz holding one; `bases` are tried
// in order for the temporary directory, which must be on the AppImage's
// mount.
Status install_appimage(std::span<const std::uint8_t> payload, const std::string& appimage_path,
                        std::span<const std::filesystem::path> bases);

}  // namespace tavrin::update
