// TEMPORARY minimal parser (absolute URLs only); being replaced by the full
// WHATWG implementation.
#include "base/url.h"

namespace tavrin::url {

Result<Url> Url::parse(std::string_view input, const Url*) {
  Url u;
  auto colon = input.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("relative URL without a base");
  u.href_ = std::string(input);
  u.scheme_end_ = static_cast<std::uint32_t>(colon);
  return u;
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
std::string Url::protocol() const { return std::string(scheme()) + ":"; }
std::string_view Url::username() const { return {}; }
std::string_view Url::password() const { return {}; }
bool Url::has_host() const { return false; }
std::string_view Url::hostname() const { return {}; }
std::optional<std::uint16_t> Url::port() const { return std::nullopt; }
std::string Url::host() const { return {}; }
std::string_view Url::pathname() const { return {}; }
std::string_view Url::search() const { return {}; }
std::string_view Url::hash() const { return {}; }
std::string Url::origin() const { return "null"; }
bool Url::has_opaque_path() const { return false; }
bool Url::is_special() const { return false; }

}  // namespace tavrin::url
