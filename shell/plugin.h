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

// Where a command runs.
//  kMain: on the main thread, inline as the call arrives, answered at once, so
//    a page's main-thread calls keep their order. For GTK and page-state work;
//    the handler must be cheap, must not block and must not wait for the
//    main loop.
//  kWorker: on the shell's worker pool, answered when it finishes.
enum class RunsOn { kMain, kWorker };

// A named set of page commands ("plugin:<name>|<command>").
class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  virtual std::string_view name() const = 0;
  virtual RunsOn runs_on(std::string_view command) const {
    (void)command;
    return RunsOn::kWorker;
  }
  // Answers a kWorker `command` on a worker thread, or returns nothing when
  // the group has no such command.
  virtual std::optional<CommandResult> handle_command(std::string_view command,
                                                      const nlohmann::json& args,
                                                      const CommandContext& context) {
    (void)command, (void)args, (void)context;
    return std::nullopt;
  }
  // Answers a kMain `command` on the main thread, or returns nothing when
  // the group has no such command.
  virtual std::optional<CommandResult> handle_main_command(App& app, std::string_view command,
                                                           const nlohmann::json& args,
                                                           const CommandContext& context) {
    (void)app, (void)command, (void)args, (void)context;
    return std::nullopt;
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
  // A window of the application has been built and registered; it is not
  // shown yet and its web view does not exist yet (web_view() is null).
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
