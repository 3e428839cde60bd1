#include "plugins/opener_plugin.h"

#include "plugin_scripts.h"

namespace tavrin::desktop {

std::string OpenerPlugin::page_script() const { return std::string(plugins::js::kLinkListener); }

std::string_view OpenerPlugin::page_api_member() { return plugins::js::kApiOpener; }

void OpenerPlugin::open_for_navigation(std::string url, bool user_gesture) {
  // Hidden frames and timers must not be able to flood the desktop with
  // browser windows and mail drafts.
  if (!user_gesture && !without_gesture_.try_take(LaunchBudget::Clock::now())) return;
  (void)launches_.push(std::move(url));
}

}  // namespace tavrin::desktop
