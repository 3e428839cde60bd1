// The asset store: the pages the shell serves itself on its local origin.
// It holds the local start page, which moves on to the dashboard host and
// which every other request path resolves to in the end, and the offline
// page the window shows while its page cannot load ("/offline").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::assets {

inline constexpr std::string_view kIndexKey = "/index.html";
inline constexpr std::string_view kOfflineKey = "/offline.html";

// The stored bytes under `key`, or nothing.
std::optional<std::string_view> find_asset(std::string_view key);

// Resolves a request path (query, fragment and origin already removed),
// first hit wins: the path itself (empty means "index.html"), the path plus
// ".html", the path plus "/index.html", "index.html". Keys start with "/".
std::string resolve_asset_key(std::string_view path);

// From the extension of the path's last segment; text/html without one.
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string body;
  std::string content_type;
  // Exactly these: the content type and the one origin allowed to read the
  // response from elsewhere. No Content-Security-Policy: the configuration has none.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The response (status 200) for a request path. The start page gets the
// dashboard host it moves on to; `allow_origin` is the origin of the address
// the requesting window was created with.
ServedAsset serve_asset(std::string_view path, std::string_view dashboard_host,
                        std::string_view allow_origin);

}  // namespace tavrin::assets
