// Facts about the running program that the updater and the restart use,
// captured when the process starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/app_config.h"

namespace tavrin::update {

// The APPIMAGE environment value as it was when the process started (read
// once, before main), or nothing when it was not set.
const std::optional<std::string>& appimage_at_start();

// The running executable's path as it was at start: once a package tool has
// replaced the file, the kernel's own link reads "... (deleted)".
Result<std::string> executable_at_start();

// The argument vector of this process, program name first, as at start.
const std::vector<std::string>& arguments_at_start();

// The program that updates replace and restarts start. APPIMAGE counts only
// for an AppImage build (APP or no kind): a deb or rpm build that inherited
// it from another AppImage's launcher must not overwrite or start that
// program. Otherwise the executable as at start. Fails with the operating
// system's message.
Result<std::string> executable_path(std::optional<config::PackageKind> kind);

// "linux" and the processor name of this build ("x86_64" on x86-64).
std::string_view os_name();
std::string_view arch_name();

}  // namespace tavrin::update
