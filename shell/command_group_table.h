// A command group built from a table of handlers, and the argument readers
// the handlers share. Argument errors are answered as errors, never thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/plugin.h"

namespace tavrin::shell {

using WorkerHandler =
    std::function<CommandResult(const nlohmann::json& args, const CommandContext& context)>;
using MainHandler = std::function<CommandResult(App& app, const nlohmann::json& args,
                                                const CommandContext& context)>;

// One command of a table: its handler and the thread it runs on.
struct CommandEntry {
  RunsOn runs_on = RunsOn::kWorker;
  MainHandler main;      // for RunsOn::kMain
  WorkerHandler worker;  // for RunsOn::kWorker
};

inline CommandEntry on_main(MainHandler handler) {
  return CommandEntry{RunsOn::kMain, std::move(handler), {}};
}
inline CommandEntry on_worker(WorkerHandler handler) {
  return CommandEntry{RunsOn::kWorker, {}, std::move(handler)};
}

using CommandTable = std::map<std::string, CommandEntry, std::less<>>;

class TableCommandGroup : public CommandGroup {
 public:
  TableCommandGroup(std::string name, CommandTable commands, std::string page_script = {})
      : name_(std::move(name)), commands_(std::move(commands)), page_script_(std::move(page_script)) {}

  std::string_view name() const override { return name_; }
  RunsOn runs_on(std::string_view command) const override {
    auto it = commands_.find(command);
    return it == commands_.end() ? RunsOn::kWorker : it->second.runs_on;
  }
  std::optional<CommandResult> handle_command(std::string_view command, const nlohmann::json& args,
                                              const CommandContext& context) override {
    auto it = commands_.find(command);
    if (it == commands_.end() || !it->second.worker) return std::nullopt;
    return it->second.worker(args, context);
  }
  std::optional<CommandResult> handle_main_command(App& app, std::string_view command,
                                                   const nlohmann::json& args,
                                                   const CommandContext& context) override {
    auto it = commands_.find(command);
    if (it == commands_.end() || !it->second.main) return std::nullopt;
    return it->second.main(app, args, context);
  }
  std::string page_script() const override { return page_script_; }

 private:
  std::string name_;
  CommandTable commands_;
  std::string page_script_;
};

// A JSON integer that is not negative (signed or unsigned representation).
bool is_non_negative_integer(const nlohmann::json& value);

// Readers for one member of a command's argument object.
Result<std::string> string_arg(const nlohmann::json& args, std::string_view key);
// Absent or null gives nothing; any other non-string is an error.
Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                       std::string_view key);
Result<std::uint64_t> unsigned_arg(const nlohmann::json& args, std::string_view key);
Result<double> number_arg(const nlohmann::json& args, std::string_view key);
Result<std::vector<std::string>> string_list_arg(const nlohmann::json& args, std::string_view key);
// The window a command is about: its `label` argument, else the caller's.
Result<std::string> target_label(const nlohmann::json& args, const CommandContext& context);

}  // namespace tavrin::shell
