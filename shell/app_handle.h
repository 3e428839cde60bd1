// A copyable, thread-safe reference to the running application. Tasks and
// callbacks on other threads hold one of these, never a window.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace tavrin::config {
struct AppConfig;
struct PackageInfo;
}  // namespace tavrin::config

namespace tavrin::shell {

class App;
class Plugin;
struct AppShared;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

  // Runs `work` on the main loop after everything posted before it. Returns
  // false (and drops the work) when the application has already ended.
  bool post(std::move_only_function<void(App&)> work) const;

  // Runs `work` on the shell's worker pool.
  void spawn(std::move_only_function<void()> work) const;

  // Immutable; safe from any thread.
  const config::AppConfig& config() const;
  const config::PackageInfo& package_info() const;

  // The plugin registered under `name`, from any thread; null when there is
  // none or the application has ended. Plugins live as long as the
  // application, so the pointer stays valid while the caller's work is
  // about the running application.
  Plugin* find_plugin(std::string_view name) const;

  // Asks the main loop to end; when `restart` is set the exit path starts
  // the program again with the same arguments.
  bool request_exit(bool restart = false) const;

  // Called on the main thread (where waiting for the loop would never end):
  // ends the application here, the plugins getting their exit notice as at
  // the end of the main loop, and returns true. Does nothing and returns
  // false on any other thread or once the application has ended.
  bool end_here() const;

 private:
  std::shared_ptr<AppShared> shared_;
};

}  // namespace tavrin::shell
