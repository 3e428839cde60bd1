// Replaces an AppImage with a verified release: the new file is written
// beside the old one and renamed over it in one step, so the path always
// holds a complete program, the old or the new.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "update/downloaded_package.h"

namespace tavrin::update {

inline constexpr std::string_view kAppImageNotInArchive =
    "binary for the current target not found in the archive";
// `package` (verified) is an ELF AppImage, which is renamed over the
// AppImage, or a tar.gz holding one, which is unpacked beside it and renamed
// over it. Until then the old AppImage stays as it was.
Status install_appimage(DownloadedPackage& package, const std::string& appimage_path);

}  // namespace tavrin::update
