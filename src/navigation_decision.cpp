#include "src/navigation_decision.h"

#include "config/app_config.h"
#include "src/mail_link.h"

namespace tavrin::navigation {

namespace {

// Schemes the web view shows itself: blank pages, inline and in-memory
// documents, script URLs, and the shell's own local origin.
constexpr std::string_view kEngineSchemes[] = {"about", "data", "blob", "javascript",
                                               config::kLocalScheme};

bool kept_in_window(std::string_view host, std::string_view dashboard_host,
                    LocalPages local_pages) {
  if (host == dashboard_host) return true;
  return local_pages == LocalPages::kInWindow &&
         (host == kLoopbackHost || host == config::kLocalOriginHost);
}

}  // namespace

Decision decide(const url::Url& target, std::string_view dashboard_host, LocalPages local_pages) {
  const std::string_view scheme = target.scheme();
  if (scheme == kTelegramScheme || scheme == kMailScheme || scheme == kPhoneScheme)
    return Decision::kOpenOutsideAndBlock;
  if (scheme == kHttpScheme || scheme == kHttpsScheme) {
    const std::string_view host = target.hostname();
    if (!kept_in_window(host, dashboard_host, local_pages)) return Decision::kOpenOutsideAndBlock;
    if (target.pathname().starts_with(kDownloadPathPrefix)) return Decision::kOpenOutsideAndBlock;
    if (scheme == kHttpScheme && host == dashboard_host) {
      const bool plain_form = !target.port() && target.username().empty() && target.password().empty();
      return plain_form ? Decision::kUpgradeToHttps : Decision::kBlock;
    }
    return Decision::kAllow;
  }
  for (std::string_view engine_scheme : kEngineSchemes)
    if (scheme == engine_scheme) return Decision::kAllow;
  // Anything else (file, smb, sftp, ftp, view-source, unknown schemes) would
  // only reach the desktop's handlers, which mount shares and start programs.
  return Decision::kBlock;
}

std::string https_form(const url::Url& target) {
  std::string text = std::string(kHttpsScheme) + target.href().substr(target.scheme().size());
  // Re-parsed so that an explicit :443 disappears as the https default.
  auto parsed = url::Url::parse(text);
  return parsed ? parsed->href() : text;
}

std::string outside_text(const url::Url& target, std::string_view dashboard_host) {
  if (target.scheme() == kMailScheme) return safe_mail_link(target);
  if (target.scheme() == kHttpScheme && target.hostname() == dashboard_host)
    return https_form(target);
  return target.href();
}

bool allow_navigation(std::string_view uri, const NavigationContext& context) {
  auto target = url::Url::parse(uri);
  if (!target) return true;
  switch (decide(*target, context.dashboard_host, context.local_pages)) {
    case Decision::kAllow:
      return !context.plugins_allow || context.plugins_allow(*target);
    case Decision::kBlock:
      return false;
    case Decision::kOpenOutsideAndBlock:
      // Nothing to show the user if no handler starts; the window just stays.
      if (context.open_outside)
        (void)context.open_outside(outside_text(*target, context.dashboard_host));
      return false;
    case Decision::kUpgradeToHttps:
      return context.engine_upgrades_plain_http &&
             (!context.plugins_allow || context.plugins_allow(*target));
  }
  return false;
}

}  // namespace tavrin::navigation
