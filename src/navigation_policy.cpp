#include "src/navigation_policy.h"

#include "desktop/opener.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/navigation_decision.h"

namespace tavrin::navigation {

bool handle_navigation(shell::Window& window, std::string_view uri) {
  const NavigationContext context{
      .dashboard_host = window.app().config().dashboard_host,
      .plugins_allow =
          [&window](const url::Url& target) {
            for (const auto& plugin : window.app().plugins())
              if (!plugin->on_navigation(window, target)) return false;
            return true;
          },
      // Synchronous on purpose: the decision goes back to the engine only
      // after the launcher has been judged.
      .open_outside = [](const std::string& href) { return desktop::open_url(href); },
  };
  return allow_navigation(uri, context);
}

}  // namespace tavrin::navigation
