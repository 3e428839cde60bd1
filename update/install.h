// Installs a verified package the way this build's package kind demands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "config/app_config.h"
#include "update/program_runner.h"

namespace tavrin::update {

struct InstallTarget {
  std::optional<config::PackageKind> kind;  // read from the marker at install time
  std::string executable_path;              // the AppImage for an AppImage build
};

// An AppImage build replaces its AppImage; a deb or rpm build hands the
// package to the package tool through `runner`.
Status install_package(std::span<const std::uint8_t> payload, const InstallTarget& target,
                       ProgramRunner& runner);

}  // namespace tavrin::update
