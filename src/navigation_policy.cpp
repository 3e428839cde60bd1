#include "src/navigation_policy.h"

#include "plugins/opener_plugin.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/navigation_decision.h"

namespace tavrin::navigation {

bool handle_navigation(shell::Window& window, std::string_view uri, bool user_gesture) {
  shell::App& app = window.app();
  const NavigationContext context{
      .dashboard_host = app.config().dashboard_host,
      .plugins_allow =
          [&window](const url::Url& target) {
            for (const auto& plugin : window.app().plugins())
              if (!plugin->on_navigation(window, target)) return false;
            return true;
          },
      // Queued, never waited for: a launcher can take a quarter second to
      // judge, and the page must not stall meanwhile.
      .open_outside =
          [&app, user_gesture](const std::string& href) -> Status {
            if (auto* opener = dynamic_cast<desktop::OpenerPlugin*>(app.find_plugin("opener")))
              opener->open_for_navigation(href, user_gesture);
            return {};
          },
      // After the engine has been told to drop the http navigation.
      .load_instead =
          [&app, label = window.label()](const std::string& href) {
            app.handle().post([label, href](shell::App& running) {
              if (shell::Window* target = running.find_window(label))
                webkit_web_view_load_uri(target->web_view(), href.c_str());
            });
          },
  };
  return allow_navigation(uri, context);
}

}  // namespace tavrin::navigation
