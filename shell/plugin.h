// The plugin interface: a feature of the shell with a registered name,
// initialisation, an optional page script, page commands and lifecycle hooks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/app_handle.h"

namespace tavrin::url {
class Url;
}

namespace tavrin::shell {

class App;
class Window;

// Who is calling a command, as the page-to-shell channel saw it.
struct CommandContext {
  AppHandle app;
  std::string window_label;
  std::string webview_label;
};

using CommandResult = Result<nlohmann::json>;

// A named set of page commands ("plugin:<name>|<command>"). Handlers run on a
// worker thread of the shell's pool, never on the main thread.
class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  virtual std::string_view name() const = 0;
  // Answers `command`, or returns nothing when the group has no such command.
  virtual std::optional<CommandResult> handle_command(std::string_view command,
                                                      const nlohmann::json& args,
                                                      const CommandContext& context) {
    (void)command, (void)args, (void)context;
    return std::nullopt;
  }
  // Commands answered on the main loop the moment they arrive instead of on
  // a worker, so that their effects keep the page's call order (emitting
  // events, say). Such a handler must be cheap, must not block and must not
  // wait for the main loop.
  virtual bool answers_on_arrival(std::string_view command) const {
    (void)command;
    return false;
  }
  // Script run in every page (wrapped in its own function scope); "" for none.
  virtual std::string page_script() const { return {}; }
};

class Plugin : public CommandGroup {
 public:
  // Runs once, on the main thread, in registration order.
  virtual Status initialize(App& app) {
    (void)app;
    return {};
  }
  // A window of the application has been built and registered.
  virtual void on_window_ready(Window& window) { (void)window; }
  // A window is going away (main thread). Its GtkWindow and web view still
  // exist; it is still registered, and the main loop has not ended.
  virtual void on_window_destroyed(Window& window) { (void)window; }
  // Asked for navigations the navigation table allows; false blocks it.
  virtual bool on_navigation(Window& window, const url::Url& target) {
    (void)window, (void)target;
    return true;
  }
  // The main loop has ended; the process is about to exit.
  virtual void on_exit(App& app) { (void)app; }
};

}  // namespace tavrin::shell
