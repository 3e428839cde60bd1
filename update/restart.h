// The new program that a restart after an update starts: which file, with
// which arguments, and whether it can be started at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/app_config.h"

namespace tavrin::update {

struct RestartCommand {
  std::string program;
  std::vector<std::string> argv;  // argv[0] is `program`; the rest as this process got them
};

// `arguments` is this process's argument vector, program name first.
RestartCommand restart_command(std::string program, const std::vector<std::string>& arguments);

// The command for this process: the executable path of `kind` and the
// arguments as at start.
Result<RestartCommand> current_restart_command(std::optional<config::PackageKind> kind);

// A regular file that we may execute; otherwise why not, naming it.
Status check_startable(const std::string& program);

// Checks it, then starts it with the inherited environment and streams, not
// waiting for it.
Status start_new_program(const RestartCommand& command);

}  // namespace tavrin::update
