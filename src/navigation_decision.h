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

// Always handed to the desktop: messenger, mail and phone links.
inline constexpr std::string_view kTelegramScheme = "tg";
inline constexpr std::string_view kMailScheme = "mailto";
inline constexpr std::string_view kPhoneScheme = "tel";
// Schemes whose host decides whether the page may stay in the window.
inline constexpr std::string_view kHttpScheme = "http";
inline constexpr std::string_view kHttpsScheme = "https";
// Hosts kept in the window besides the dashboard host.
inline constexpr std::string_view kLoopbackHost = "localhost";
// Downloads on the kept web hosts are the browser's business.
inline constexpr std::string_view kDownloadPathPrefix = "/dl/";

enum class Decision {
  kAllow,
  // Dropped: nothing shown, nothing opened, the window stays on its page.
  kBlock,
  kOpenOutsideAndBlock,
  // Plain http of the dashboard host: shown as https instead, so that no
  // one on the path can rewrite what the window shows.
  kUpgradeToHttps,
};

// The decision table. Compares bytes of the parsed (normalised) URL only:
// no sub-domain, trailing-dot or IP-address matching.
Decision decide(const url::Url& target, std::string_view dashboard_host);

// The text handed to the desktop for a URL the table sends outside: the
// normalised URL, a mail link without attachment requests (a page must not
// make the mail program attach the user's files), a download of the
// dashboard host over https.
std::string outside_text(const url::Url& target, std::string_view dashboard_host);

// The https form of an http URL: same host, path, query and fragment; port
// 80 becomes the default, any other port is kept.
std::string https_form(const url::Url& target);

struct NavigationContext {
  std::string_view dashboard_host;
  // Asked only for navigations the table allows; false blocks it.
  std::function<bool(const url::Url&)> plugins_allow;
  // Receives the text to open (outside_text); its failure is ignored.
  std::function<Status(const std::string& href)> open_outside;
  // Receives the https address to show in place of a blocked http one.
  std::function<void(const std::string& href)> load_instead;
};

// Parses `uri` and decides it. Text that does not parse is left to the
// engine. Returns true to allow the navigation.
bool allow_navigation(std::string_view uri, const NavigationContext& context);

}  // namespace tavrin::navigation
