/*
 * Serves the built-in pages. A request path is trimmed and tried against a few candidate keys,
 * falling back to the start page. The stored text then has every dashboard-host placeholder
 * replaced and is returned with a content type taken from the path's extension and a CORS header.
 */
#include "assets/asset_store.h"

#include <utility>

#include "asset_texts.h"

namespace tavrin::assets {

namespace {

constexpr std::string_view kHostPlaceholder = "@DASHBOARD_HOST@";

// Adds a leading "/" only when it is missing, so "offline.html" and "/offline.html" give the same
// key.
std::string as_key(std::string_view path) {
  return path.starts_with('/') ? std::string(path) : "/" + std::string(path);
}

}  // namespace

std::optional<std::string_view> find_asset(std::string_view key) {
  if (key == kIndexKey) return texts::kStartPage;
  if (key == kOfflineKey) return texts::kOfflinePage;
  return std::nullopt;
}

std::string resolve_asset_key(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes are already stripped, so "/offline/" gives base "/offline" and the candidates
  // "/offline", "/offline.html" and "/offline/index.html"; the second one hits. A bare "/" strips
  // to empty and tries "/index.html".
  std::string base(path);
  const std::string candidates[] = {
      base.empty() ? as_key("index.html") : as_key(base),
      as_key(base + ".html"),
      as_key(base + "/index.html"),
  };
  for (const std::string& key : candidates)
    if (find_asset(key)) return key;
  // Any unknown path, such as "/missing.png", ends at the start page rather than failing.
  return as_key("index.html");
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},          {"json", "application/json"},
      {"svg", "image/svg+xml"},   {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/x-icon"},    {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"txt", "text/plain"},      {"wasm", "application/wasm"},
  };
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the segment. A
  // dot in a directory name is never taken as an extension.
  std::string_view segment = path.substr(path.rfind('/') + 1);
  std::size_t dot = segment.rfind('.');
  // Extensionless paths like "/offline" resolve to HTML pages, hence text/html.
  if (dot == std::string_view::npos) return "text/html";
  std::string_view extension = segment.substr(dot + 1);
  for (auto [known, type] : kTypes)
    if (extension == known) return type;
  return "application/octet-stream";
}

ServedAsset serve_asset(std::string_view path, std::string_view dashboard_host,
                        std::string_view allow_origin) {
  std::string body(find_asset(resolve_asset_key(path)).value_or(std::string_view{}));
  // The next search starts just past the inserted host, so a host that itself contains the
  // placeholder is not expanded again.
  for (std::size_t at = body.find(kHostPlaceholder); at != std::string::npos;
       at = body.find(kHostPlaceholder, at + dashboard_host.size()))
    body.replace(at, kHostPlaceholder.size(), dashboard_host);
  // The type comes from the request path, not the resolved key, so "/foo.png" served as the start
  // page is still typed image/png.
  std::string type(content_type_for(path));
  return ServedAsset{
      std::move(body),
      type,
      {{"Content-Type", type}, {"Access-Control-Allow-Origin", std::string(allow_origin)}}};
}

}  // namespace tavrin::assets
