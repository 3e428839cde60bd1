// The `notification` plugin: page notifications become desktop notifications.
// Its page script is the default Notification constructor; its commands
// answer permission queries (always granted on the desktop) and keep the
// page's action types and listeners.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace tavrin::desktop {

// Event that a notification's action sends to the page's listeners.
inline constexpr std::string_view kActionPerformedEvent = "actionPerformed";

class NotificationPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  std::optional<shell::CommandResult> handle_command(std::string_view command,
                                                     const nlohmann::json& args,
                                                     const shell::CommandContext& context) override;
  std::string page_script() const override;

  // The action type registered under `id`, or null.
  nlohmann::json action_type(std::string_view id) const;

 private:
  shell::CommandResult register_action_types(const nlohmann::json& args);

  mutable std::mutex action_types_mutex_;
  std::map<std::string, nlohmann::json, std::less<>> action_types_;
};

}  // namespace tavrin::desktop
