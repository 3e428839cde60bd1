#include "src/navigation_policy.h"

#include "base/url.h"
#include "shell/app.h"
#include "shell/window.h"

namespace tavrin::navigation {

// Until the decision table lands every navigation is put only to the
// plugins' hooks.
bool handle_navigation(shell::Window& window, std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed) return true;
  for (const auto& plugin : window.app().plugins())
    if (!plugin->on_navigation(window, *parsed)) return false;
  return true;
}

}  // namespace tavrin::navigation
