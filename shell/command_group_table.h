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

using CommandHandler =
    std::function<CommandResult(const nlohmann::json& args, const CommandContext& context)>;

class TableCommandGroup : public CommandGroup {
 public:
  TableCommandGroup(std::string name, std::map<std::string, CommandHandler, std::less<>> handlers,
                    std::string page_script = {}, std::vector<std::string> on_arrival = {})
      : name_(std::move(name)),
        handlers_(std::move(handlers)),
        page_script_(std::move(page_script)),
        on_arrival_(std::move(on_arrival)) {}

  std::string_view name() const override { return name_; }
  std::optional<CommandResult> handle_command(std::string_view command, const nlohmann::json& args,
                                              const CommandContext& context) override {
    auto it = handlers_.find(command);
    if (it == handlers_.end()) return std::nullopt;
    return it->second(args, context);
  }
  std::string page_script() const override { return page_script_; }
  bool answers_on_arrival(std::string_view command) const override {
    for (const std::string& name : on_arrival_)
      if (name == command) return true;
    return false;
  }

 private:
  std::string name_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
  std::string page_script_;
  std::vector<std::string> on_arrival_;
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
