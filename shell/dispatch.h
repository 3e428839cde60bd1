// Dispatch of a call that has passed the permission check: the group or
// plugin named in the command answers it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/plugin.h"

namespace tavrin::shell {

// Whatever holds the command groups and plugins by name (the application).
class CommandGroupSource {
 public:
  // Null when no group or plugin has that name.
  virtual CommandGroup* find_command_group(std::string_view name) const = 0;

 protected:
  ~CommandGroupSource() = default;
};

struct CommandTarget {
  CommandGroup* group = nullptr;
  std::string command;
};

// "plugin <name> not found" when no group or plugin has that name.
Result<CommandTarget> find_command_target(const CommandGroupSource& groups,
                                          std::string_view full_name);

// Run the handler of a kWorker command (on a worker) or of a kMain command
// (on the main thread), on the calling thread. "Command <command> not found"
// when the group has no such command; an exception from a handler becomes
// an error instead of leaving the thread.
CommandResult run_command(CommandGroup& group, std::string_view command, const nlohmann::json& args,
                          const CommandContext& context);
CommandResult run_main_command(CommandGroup& group, App& app, std::string_view command,
                               const nlohmann::json& args, const CommandContext& context);

}  // namespace tavrin::shell
