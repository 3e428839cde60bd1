// The `notification` plugin: page notifications become desktop notifications.
// Its page script is the default Notification constructor; its commands send
// notifications, answer permission queries (always granted on the desktop),
// keep the page's action types and listeners and close notifications. The
// shell's own code shows notifications through show_notification().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/notification_options.h"
#include "shell/plugin.h"

namespace tavrin::desktop {

// Event that a notification's action sends to the page's listeners.
inline constexpr std::string_view kActionPerformedEvent = "actionPerformed";
// The plugin's registered name.
inline constexpr std::string_view kNotificationPluginName = "notification";

// A button beside one of the shell's notifications, where the server shows
// actions; `run` runs on the main loop when the user presses it.
struct ShellAction {
  std::string id;
  std::string title;
  std::function<void(shell::App&)> run = {};
};

// A notification of the shell's own (the update task's, say).
struct ShellNotification {
  std::string title;
  std::string body;
  // Runs on the main loop when the user clicks the notification itself,
  // after the main window has been brought forward.
  std::function<void(shell::App&)> on_click = {};
  std::vector<ShellAction> actions = {};
};

// Shows `notification` from any thread and returns without waiting for the
// notification server; false when the application has no notification
// plugin (it has ended). A failure to reach the server is dropped silently.
bool show_notification(const shell::AppHandle& app, ShellNotification notification);

class NotificationPlugin final : public shell::Plugin {
 public:
  // Un-minimises, shows and focuses the main window (main thread), with the
  // activation token the notification server gave with the click, if any.
  using BringForward =
      std::function<void(shell::App&, const std::optional<std::string>& activation_token)>;

  explicit NotificationPlugin(BringForward bring_forward = {});
  ~NotificationPlugin() override;

  std::string_view name() const override { return kNotificationPluginName; }
  Status initialize(shell::App& app) override;
  std::optional<shell::CommandResult> handle_command(std::string_view command,
                                                     const nlohmann::json& args,
                                                     const shell::CommandContext& context) override;
  shell::RunsOn runs_on(std::string_view command) const override;
  std::optional<shell::CommandResult> handle_main_command(shell::App& app, std::string_view command,
                                                          const nlohmann::json& args,
                                                          const shell::CommandContext& context) override;
  std::string page_script() const override;
  // Its member of the page API. Compiled in, so every page has it whether or
  // not the plugin is registered yet.
  static std::string_view page_api_member();

  // The action type registered under `id`, or null.
  nlohmann::json action_type(std::string_view id) const;

  // See show_notification().
  void show(ShellNotification notification);

  struct Delivery;  // the bus, the remembered notifications, the event path

 private:
  shell::CommandResult register_action_types(const nlohmann::json& args);
  shell::CommandResult notify(const nlohmann::json& args);
  shell::CommandResult remove_active(const nlohmann::json& args);
  // Main thread: whether any page listens for action events.
  bool action_events_followed() const;
  void send(const NotificationOptions& options, bool followed,
            std::function<void(shell::App&)> on_click, std::vector<ShellAction> actions = {});

  shell::App* app_ = nullptr;  // set by initialize; main thread use only
  std::shared_ptr<Delivery> delivery_;
  mutable std::mutex action_types_mutex_;
  std::map<std::string, nlohmann::json, std::less<>> action_types_;
};

}  // namespace tavrin::desktop
