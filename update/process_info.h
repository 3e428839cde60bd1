// Facts about the running program that the updater and the restart use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::update {

// The APPIMAGE environment value as it was when the process started (read
// once, before main), or nothing when it was not set.
const std::optional<std::string>& appimage_at_start();

// APPIMAGE as captured at start when it was set, used as it is; otherwise the
// path of the running executable. Fails with the operating system's message.
Result<std::string> executable_path();

// "linux" and the processor name of this build ("x86_64" on x86-64).
std::string_view os_name();
std::string_view arch_name();

}  // namespace tavrin::update
