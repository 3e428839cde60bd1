// What the main window does with a navigation: a pure rule over the parsed
// URL, plus the steps around it with the opener and the plugins' hooks
// passed in, so the whole decision runs without a display.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace tavrin::navigation {

// Always handed to the desktop: messenger and mail links.
inline constexpr std::string_view kTelegramScheme = "tg";
inline constexpr std::string_view kMailScheme = "mailto";
// Schemes whose host decides whether the page may stay in the window.
inline constexpr std::string_view kHttpScheme = "http";
inline constexpr std::string_view kHttpsScheme = "https";
// Hosts kept in the window besides the dashboard host.
inline constexpr std::string_view kLoopbackHost = "localhost";
// Downloads are the browser's business, on any host that got this far.
inline constexpr std::string_view kDownloadPathPrefix = "/dl/";

enum class Decision {
  kAllow,
  kBlock,
  kOpenOutsideAndBlock,
};

// The decision table. Compares bytes of the parsed (normalised) URL only:
// no sub-domain, trailing-dot or IP-address matching.
Decision decide(const url::Url& target, std::string_view dashboard_host);

struct NavigationContext {
  std::string_view dashboard_host;
  // Asked only for navigations the table allows; false blocks.
  std::function<bool(const url::Url&)> plugins_allow;
  // Receives the normalised URL text; its failure is ignored.
  std::function<Status(const std::string& href)> open_outside;
};

// Parses `uri` and decides it. Text that does not parse is left to the
// engine. Returns true to allow the navigation.
bool allow_navigation(std::string_view uri, const NavigationContext& context);

}  // namespace tavrin::navigation
