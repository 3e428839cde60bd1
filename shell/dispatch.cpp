/*
 * Resolves a full command name to the group that owns it, then runs that group's handler so that a
 * missing command or a thrown exception becomes an error result. find_command_target splits the
 * name, looks up the group part in the source and pairs the group with the command part.
 * run_command and run_main_command share run_guarded and differ only in whether the handler also
 * gets the App.
 */
#include "shell/dispatch.h"

#include <exception>

#include "config/permission.h"

namespace tavrin::shell {

Result<CommandTarget> find_command_target(const CommandGroupSource& groups,
                                          std::string_view full_name) {
  auto name = config::split_command(full_name);
  // The permission check admits only names in the allow-list, which all
  // have this form; anything else has no owner.
  if (!name) return fail(config::command_not_found_text(full_name));
  CommandGroup* group = groups.find_command_group(name->group);
  // The error names only the group part, e.g. "plugin <group> not found".
  if (group == nullptr) return fail(config::plugin_not_found_text(name->group));
  // Holds a raw pointer into the source; nothing here keeps the group alive.
  return CommandTarget{group, std::string(name->command)};
}

namespace {

template <class Handle>
CommandResult run_guarded(CommandGroup& group, std::string_view command, Handle handle) {
  try {
    std::optional<CommandResult> result = handle();
    // An empty optional means the group has no such command; the error names only the command
    // part.
    if (!result) return fail(config::command_not_found_text(command));
    return std::move(*result);
  } catch (const std::exception& error) {
    // The text reads "<group>|<command> failed: <what>"; exceptions not derived from
    // std::exception are not caught here.
    return fail(std::string(group.name()) + "|" + std::string(command) +
                " failed: " + error.what());
  }
}

}  // namespace

CommandResult run_command(CommandGroup& group, std::string_view command, const nlohmann::json& args,
                          const CommandContext& context) {
  return run_guarded(group, command,
                     [&] { return group.handle_command(command, args, context); });
}

CommandResult run_main_command(CommandGroup& group, App& app, std::string_view command,
                               const nlohmann::json& args, const CommandContext& context) {
  return run_guarded(group, command,
                     [&] { return group.handle_main_command(app, command, args, context); });
}

}  // namespace tavrin::shell
