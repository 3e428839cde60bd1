// Installs a verified package the way this build's package kind demands.
#pragma once

#include <filesystem>
#include <span>

#include "base/error.h"
#include "update/downloaded_package.h"
#include "update/program_runner.h"

namespace tavrin::update {

// This program as it is now: the marker read again (the file may have been
// repackaged since the start) and the AppImage or executable path.
Result<InstallTarget> current_install_target();

// The file a package for `target` is downloaded into: beside the AppImage,
// so that installing is a rename; for a deb or rpm, in a temporary
// directory of the first base that allows one.
Result<DownloadedPackage> create_package_file(const InstallTarget& target,
                                              std::span<const std::filesystem::path> bases);

// An AppImage build replaces its AppImage; a deb or rpm build hands the
// package to the package tool through `runner`.
Status install_package(DownloadedPackage& package, const InstallTarget& target,
                       ProgramRunner& runner);

}  // namespace tavrin::update
