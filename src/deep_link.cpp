#include "src/deep_link.h"

#include <cstdio>

#include "base/url.h"
#include "src/single_instance_rules.h"

namespace tavrin::app {

namespace {

constexpr std::string_view kNotOurLink = "not a tavrin-trading:// link";
constexpr std::string_view kNoUserOrPort =
    "a tavrin-trading:// link names no user, password or port";
constexpr std::string_view kLeavesDashboard = "the link does not stay on the dashboard";

}  // namespace

Result<std::string> deep_link_target(std::string_view argument, std::string_view dashboard_host) {
  auto link = url::Url::parse(argument);
  // A parse failure and a foreign scheme get the same reason.
  if (!link || link->scheme() != kDeepLinkScheme) return fail(std::string(kNotOurLink));
  if (!link->username().empty() || !link->password().empty() || link->port())
    return fail(std::string(kNoUserOrPort));

  // The link's "host" is the first segment of the dashboard path.
  std::string path(link->hostname());
  std::string_view rest = link->pathname();
  // Host "orders" with pathname "/7" becomes "orders/7" here and "/orders/7" below; no slash is
  // doubled and none is lost.
  if (!path.empty() && !rest.empty() && rest.front() != '/') path += '/';
  path += rest;
  // An empty host and path give "/", the dashboard's root.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');

  std::string text = "https://" + std::string(dashboard_host) + path + std::string(link->search()) +
                     std::string(link->hash());
  // The host is fixed above; parsing again proves it survives whatever the
  // path holds (backslashes, dot segments, percent-encoding).
  auto target = url::Url::parse(text);
  // Any mismatch refuses the link rather than rewriting it, including a port or credentials that
  // the path or query turned into.
  if (!target || target->scheme() != "https" || target->hostname() != dashboard_host ||
      target->port() || !target->username().empty() || !target->password().empty())
    return fail(std::string(kLeavesDashboard));
  // The serialization of the parse just checked, so what is returned is what passed the checks.
  return target->href();
}

std::string ignored_argument_line(std::string_view argument, std::string_view reason) {
  std::string shown;
  // Escaping works on the lossy UTF-8 form of the argument, so bytes from 0x80 up pass only as
  // parts of characters.
  for (unsigned char c : to_utf8_lossy(argument)) {
    // Quotes and backslashes are escaped too, so the argument cannot close its quotes in the line;
    // a newline shows as \x0A.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      // Eight bytes hold "\xNN" and its terminator.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return "tavrin-trading: ignoring argument \"" + shown + "\": " + std::string(reason);
}

}  // namespace tavrin::app
