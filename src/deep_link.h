// Links that open the app: `tavrin-trading://<path>?<query>#<fragment>` on
// the command line stands for https://<dashboard host>/<path>?<query>#<fragment>.
// Nothing else given on the command line is acted on, and no such link can
// name another host.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::app {

// The scheme the desktop entry registers (x-scheme-handler/tavrin-trading).
inline constexpr std::string_view kDeepLinkScheme = "tavrin-trading";

// The dashboard address that `argument` links to, or why it is no link of
// ours. The address is still to be put to the navigation policy.
Result<std::string> deep_link_target(std::string_view argument, std::string_view dashboard_host);

// The one line written to standard error for an argument that is ignored,
// with control characters and invalid bytes shown escaped so that a
// crafted argument cannot drive the terminal.
std::string ignored_argument_line(std::string_view argument, std::string_view reason);

}  // namespace tavrin::app
