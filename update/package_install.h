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
#include "update/payload_format.h"
#include "update/program_runner.h"

namespace tavrin::update {

inline constexpr std::string_view kNoTemporaryDirectory = "failed to create temporary directory";
inline constexpr std::string_view kPackageInstallFailed = "Failed to install package";

// `format` is kDeb or kRpm; the payload has passed check_payload_format.
Status install_with_package_tool(std::span<const std::uint8_t> payload, PayloadFormat format,
                                 std::span<const std::filesystem::path> bases, ProgramRunner& runner);

// A dialog's answer: UTF-8 with each bad sequence replaced by U+FFFD, white
// space removed at both ends.
std::string password_from_dialog_output(std::string_view out);

}  // namespace tavrin::update
