#include "src/plain_http_rules.h"

#include <nlohmann/json.hpp>

namespace tavrin::navigation {

namespace {

// The host as a literal inside the engine's regular expressions, which know
// only a small syntax: every character but letters and digits is escaped.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json rule(std::string url_filter, std::string_view load_context, std::string_view action) {
  return {{"trigger",
           {{"url-filter", std::move(url_filter)},
            {"resource-type", {"document"}},
            {"load-context", {load_context}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

std::string plain_http_rules(std::string_view dashboard_host) {
  const std::string host = literal(dashboard_host);
  return nlohmann::json::array(
             {rule("^http://" + host + "/", "top-frame", "make-https"),
              rule("^http://([^/@]*@)?" + host + "[:/]", "child-frame", "block")})
      .dump();
}

}  // namespace tavrin::navigation
