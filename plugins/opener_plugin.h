// The `opener` plugin: hands URLs to the desktop's default handler and
// injects the link-opening listener into every page.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "desktop/launch_budget.h"
#include "desktop/launch_queue.h"
#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace tavrin::desktop {

class OpenerPlugin final : public shell::Plugin {
 public:
  OpenerPlugin();
  std::string_view name() const override { return "opener"; }
  Status initialize(shell::App& app) override;
  std::string page_script() const override;
  // Its member of the page API. Compiled in, so every page has it whether or
  // not the plugin is registered yet.
  static std::string_view page_api_member();

  // Main thread: hands `url` to the desktop's handler in the background and
  // returns at once. Without a user gesture behind it, only a few launches
  // in any short while go; the rest are dropped. The launched program gets
  // a fresh startup id / activation token from the display.
  void open_for_navigation(std::string url, bool user_gesture);
  // The page commands (open_url, open_path, reveal_item_in_dir) are refused
  // to every page by the permission check, so none is answered here: a
  // handler would only be a way for page text to choose a program to run.

 private:
  static constexpr std::size_t kLaunchesWithoutGesture = 5;
  static constexpr std::chrono::seconds kLaunchWindow{10};

  LaunchBudget without_gesture_{kLaunchesWithoutGesture, kLaunchWindow};
  shell::AppHandle app_;  // set by initialize, before any launch
  LaunchQueue launches_;
};

}  // namespace tavrin::desktop
