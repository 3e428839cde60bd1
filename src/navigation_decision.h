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
// Local web hosts, kept in the window only by a local-development build: the
// window has no address bar, so a page there (any local service, another
// user's fake sign-in) would pass for the dashboard.
inline constexpr std::string_view kLoopbackHost = "localhost";
// Downloads on the kept web hosts are the browser's business.
inline constexpr std::string_view kDownloadPathPrefix = "/dl/";

enum class Decision {
  kAllow,
  // Dropped: nothing shown, nothing opened, the window stays on its page.
  kBlock,
  kOpenOutsideAndBlock,
  // Plain http of the dashboard host: left to the engine's content rules,
  // which load the window's own navigation over https instead (so that no
  // one on the path can rewrite what the window shows) and refuse a
  // frame's (a frame must not move the window). With a port or user
  // information, which those rules do not upgrade, it is blocked instead.
  kUpgradeToHttps,
};

// Where http(s) pages of the local web hosts go.
enum class LocalPages {
  kToBrowser,
  kInWindow,  // a local-development build
};

// The decision table. Compares bytes of the parsed (normalised) URL only:
// no sub-domain, trailing-dot or IP-address matching.
Decision decide(const url::Url& target, std::string_view dashboard_host,
                LocalPages local_pages = LocalPages::kToBrowser);

// The text handed to the desktop for a URL the table sends outside: the
// normalised URL, a mail link rebuilt from its recipients and harmless
// fields (a page must not make the mail program attach the user's files),
// a download of the dashboard host over https.
std::string outside_text(const url::Url& target, std::string_view dashboard_host);

// The https form of an http URL: same host, path, query and fragment; port
// 80 becomes the default, any other port is kept.
std::string https_form(const url::Url& target);

struct NavigationContext {
  std::string_view dashboard_host;
  LocalPages local_pages = LocalPages::kToBrowser;
  // Asked only for navigations the table allows; false blocks it.
  std::function<bool(const url::Url&)> plugins_allow;
  // Receives the text to open (outside_text); its failure is ignored.
  std::function<Status(const std::string& href)> open_outside;
  // The engine has the plain-http content rules (plain_http_rules.h); until
  // then plain http of the dashboard host is blocked.
  bool engine_upgrades_plain_http = false;
};

// Parses `uri` and decides it. Text that does not parse is left to the
// engine. Returns true to allow the navigation.
bool allow_navigation(std::string_view uri, const NavigationContext& context);

}  // namespace tavrin::navigation
