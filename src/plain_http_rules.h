// Content rules for plain http of the dashboard host, applied by the web
// engine, which alone knows which frame a navigation is for: the window's
// own navigations are loaded over https instead, a frame's are refused.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::navigation {

// The engine's content-rule list (JSON) for `dashboard_host`: top-frame
// documents at http://<host>/… become https; frame documents at
// http://<host>, with or without a port or user information, are blocked.
std::string plain_http_rules(std::string_view dashboard_host);

}  // namespace tavrin::navigation
