#include "src/navigation_decision.h"

#include "config/app_config.h"

namespace tavrin::navigation {

namespace {

bool kept_in_window(std::string_view host, std::string_view dashboard_host) {
  return host == kLoopbackHost || host == config::kLocalOriginHost || host == dashboard_host;
}

}  // namespace

Decision decide(const url::Url& target, std::string_view dashboard_host) {
  const std::string_view scheme = target.scheme();
  if (scheme == kTelegramScheme || scheme == kMailScheme) return Decision::kOpenOutsideAndBlock;
  if ((scheme == kHttpScheme || scheme == kHttpsScheme) &&
      !kept_in_window(target.hostname(), dashboard_host))
    return Decision::kOpenOutsideAndBlock;
  if (target.pathname().starts_with(kDownloadPathPrefix)) return Decision::kOpenOutsideAndBlock;
  return Decision::kAllow;
}

bool allow_navigation(std::string_view uri, const NavigationContext& context) {
  auto target = url::Url::parse(uri);
  if (!target) return true;
  switch (decide(*target, context.dashboard_host)) {
    case Decision::kAllow:
      return !context.plugins_allow || context.plugins_allow(*target);
    case Decision::kBlock:
      return false;
    case Decision::kOpenOutsideAndBlock:
      // Nothing to show the user if no handler starts; the window just stays.
      if (context.open_outside) (void)context.open_outside(target->href());
      return false;
  }
  return false;
}

}  // namespace tavrin::navigation
