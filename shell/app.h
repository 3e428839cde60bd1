// The application object: owns the configuration, the plugins, the built-in
// command groups and the windows. Lives on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/allowlist.h"
#include "config/app_config.h"
#include "shell/app_handle.h"
#include "shell/dispatch.h"
#include "shell/plugin.h"

namespace tavrin::shell {

class Window;

class App final : public CommandGroupSource {
 public:
  // Resolves the command allow-list of `config`; a failure there is a
  // start-up failure. `ipc_key` guards the page-to-shell channel for this
  // launch.
  static Result<std::unique_ptr<App>> create(const config::AppConfig& config,
                                             const config::PackageInfo& package,
                                             std::string ipc_key);
  // Every page call is checked against `allow_list`.
  App(const config::AppConfig& config, const config::PackageInfo& package,
      config::AllowList allow_list, std::string ipc_key);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Before build: plugins are initialised in the order they were added.
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void add_command_group(std::unique_ptr<CommandGroup> group);

  // Creates the GTK event loop. The error text is GTK's reason.
  Status init_toolkit();
  // Initialises the plugins added so far, in order; stops at the first error.
  Status initialize_plugins();
  // On the running application: initialises the plugin at once, then adds it.
  Status register_plugin(std::unique_ptr<Plugin> plugin);

  // Runs the main loop. `setup` runs once when the loop is ready; if it
  // fails, `on_setup_error` is called with its error. Returns after the last
  // window has closed and every plugin has had its exit notice.
  void run(std::move_only_function<Status(App&)> setup,
           std::move_only_function<void(const Error&)> on_setup_error);

  AppHandle handle() const { return AppHandle(shared_); }
  const config::AppConfig& config() const { return config_; }
  const config::PackageInfo& package_info() const { return package_; }
  const config::AllowList& allow_list() const { return allow_list_; }
  const std::string& ipc_key() const { return ipc_key_; }
  bool restart_requested() const;

  std::span<const std::unique_ptr<Plugin>> plugins() const { return plugins_; }
  Plugin* find_plugin(std::string_view name) const;
  CommandGroup* find_command_group(std::string_view name) const override;
  // The page scripts of plugins and built-in groups, in registration order.
  std::vector<std::string> component_page_scripts() const;
  // Before the first window: the page API's members beyond its core, in the
  // order added. They are part of the program, not of a registration, so a
  // plugin registered after the window is built still has its member there.
  void add_page_api_member(std::string_view script);
  const std::vector<std::string>& page_api_members() const { return page_api_members_; }

  // Windows by label, in creation order. The label of an added window must
  // be free (Window::create checks); the plugins hear of it at once.
  Window& add_window(std::unique_ptr<Window> window);
  Window* find_window(std::string_view label) const;
  std::vector<Window*> windows() const;
  // Called by a window that GTK is destroying, while its GtkWindow and web
  // view still exist: the plugins hear of it, then it leaves the registry;
  // the last one ends the main loop.
  void window_destroyed(Window& window);

  void quit();
  // The exit path after the loop: each plugin's exit notice, then posted
  // work is dropped. Runs once.
  void finish();

 private:
  friend struct AppShared;

  const config::AppConfig& config_;
  const config::PackageInfo& package_;
  config::AllowList allow_list_;
  std::string ipc_key_;
  std::shared_ptr<AppShared> shared_;
  mutable std::mutex plugins_mutex_;  // plugins may be looked up from workers
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::unique_ptr<CommandGroup>> groups_;
  std::vector<std::string> page_api_members_;
  std::vector<std::unique_ptr<Window>> windows_;
  bool toolkit_ready_ = false;
  bool running_ = false;
  bool finished_ = false;
  std::vector<unsigned> signal_sources_;  // GLib source ids of the exit signals
};

}  // namespace tavrin::shell
