// Installs a .deb or .rpm through the system's package tool, trying the
// ways to gain the rights in a fixed order: pkexec; a password from zenity
// or kdialog fed to `sudo -S`; plain sudo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/app_config.h"
#include "update/downloaded_package.h"
#include "update/payload_format.h"
#include "update/program_runner.h"

namespace tavrin::update {

inline constexpr std::string_view kPackageInstallFailed = "Failed to install package";

// Where a .deb or .rpm is downloaded: "package.deb" in a fresh
// "tavrin-update-deb-XXXXXX" directory (rpm likewise).
struct PackagePlace {
  std::string dir_prefix;
  std::string file_name;
};
PackagePlace package_place(config::PackageKind kind);

// `format` is kDeb or kRpm; the verified package has passed
// check_payload_format. It stays where it was downloaded.
Status install_with_package_tool(const DownloadedPackage& package, PayloadFormat format,
                                 ProgramRunner& runner);

// A dialog's answer: UTF-8 with each bad sequence replaced by U+FFFD, white
// space removed at both ends.
std::string password_from_dialog_output(std::string_view out);

}  // namespace tavrin::update
