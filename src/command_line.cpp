#include "src/command_line.h"

#include <cstdio>

#include "config/app_config.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/deep_link.h"
#include "src/navigation_policy.h"

namespace tavrin::app {

void report_ignored_arguments(const std::vector<std::string>& args,
                              std::string_view dashboard_host) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto target = deep_link_target(args[i], dashboard_host);
    if (!target)
      std::fprintf(stderr, "%s\n", ignored_argument_line(args[i], target.error().message).c_str());
  }
}

void open_deep_links(shell::App& app, const std::vector<std::string>& args) {
  shell::Window* window = app.find_window(config::kMainWindowLabel);
  if (window == nullptr) return;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto target = deep_link_target(args[i], app.config().dashboard_host);
    if (!target) continue;
    // Asked before loading: a link the policy sends outside (a "/dl/"
    // download) must not stop the page the window is showing or loading.
    // What it lets through, the engine asks it again about.
    if (navigation::handle_navigation(*window, *target, /*user_gesture=*/false))
      webkit_web_view_load_uri(window->web_view(), target->c_str());
  }
}

}  // namespace tavrin::app
