#include "src/navigation_decision.h"

#include <algorithm>

#include "base/percent_encode.h"
#include "config/app_config.h"

namespace tavrin::navigation {

namespace {

// Schemes the web view shows itself: blank pages, inline and in-memory
// documents, script URLs, and the shell's own local origin.
constexpr std::string_view kEngineSchemes[] = {"about", "data", "blob", "javascript",
                                               config::kLocalScheme};
// Mail-link fields that ask the mail program to attach a file.
constexpr std::string_view kAttachFields[] = {"attach", "attachment"};

bool kept_in_window(std::string_view host, std::string_view dashboard_host) {
  return host == kLoopbackHost || host == config::kLocalOriginHost || host == dashboard_host;
}

bool is_attach_field(std::string_view field) {
  std::string name = url::percent_decode(field.substr(0, field.find('=')));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kAttachFields), std::end(kAttachFields), name) !=
         std::end(kAttachFields);
}

// The mail link with every attach/attachment field removed from its query.
std::string without_attachments(const url::Url& mail) {
  const std::string& href = mail.href();
  const std::string_view search = mail.search();
  if (search.size() <= 1) return href;
  const std::string_view hash = mail.hash();
  const std::string_view before(href.data(), href.size() - search.size() - hash.size());
  std::string kept;
  std::string_view rest = search.substr(1);
  while (true) {
    const std::size_t end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    if (!field.empty() && !is_attach_field(field)) {
      kept += kept.empty() ? '?' : '&';
      kept += field;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(before) + kept + std::string(hash);
}

}  // namespace

Decision decide(const url::Url& target, std::string_view dashboard_host) {
  const std::string_view scheme = target.scheme();
  if (scheme == kTelegramScheme || scheme == kMailScheme || scheme == kPhoneScheme)
    return Decision::kOpenOutsideAndBlock;
  if (scheme == kHttpScheme || scheme == kHttpsScheme) {
    const std::string_view host = target.hostname();
    if (!kept_in_window(host, dashboard_host)) return Decision::kOpenOutsideAndBlock;
    if (target.pathname().starts_with(kDownloadPathPrefix)) return Decision::kOpenOutsideAndBlock;
    if (scheme == kHttpScheme && host == dashboard_host) return Decision::kUpgradeToHttps;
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
  if (target.scheme() == kMailScheme) return without_attachments(target);
  if (target.scheme() == kHttpScheme && target.hostname() == dashboard_host)
    return https_form(target);
  return target.href();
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
      if (context.open_outside)
        (void)context.open_outside(outside_text(*target, context.dashboard_host));
      return false;
    case Decision::kUpgradeToHttps:
      if (context.load_instead) context.load_instead(https_form(*target));
      return false;
  }
  return false;
}

}  // namespace tavrin::navigation
