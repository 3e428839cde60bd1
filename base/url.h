// WHATWG URL parsing and serialisation. Every component that looks at a URL
// (navigation policy, permission check, updater) goes through this type;
// nothing parses URLs by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::url {

class Url {
 public:
  // Parses `input` (optionally relative to `base`). On failure the error text
  // is a short lower-case reason, e.g. "relative URL without a base".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialised URL.
  const std::string& href() const { return href_; }

  std::string_view scheme() const;    // "https", without the colon
  std::string protocol() const;       // "https:"
  std::string_view username() const;  // percent-encoded as stored
  std::string_view password() const;
  bool has_host() const;
  std::string_view hostname() const;          // serialised host ("[::1]" for IPv6); "" when none
  std::optional<std::uint16_t> port() const;  // nullopt when absent or the scheme's default
  std::string host() const;                   // hostname, plus ":port" when there is one
  std::string_view pathname() const;
  std::string_view search() const;  // "" or "?..."
  std::string_view hash() const;    // "" or "#..."
  std::string origin() const;       // "null" for opaque origins
  bool has_opaque_path() const;
  bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // The serialised URL and offsets into it, filled by the parser. With a host
  // the text reads scheme ":" "//" [username [":" password] "@"] host
  // [":" port] path ["?" query] ["#" fragment]; without one, a path that
  // starts with "//" is preceded by "/." so that it cannot read as a host.
  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0;   // after the "/." marker, if any
  std::uint32_t query_begin_ = 0;  // the '?', or where the path ends when there is no query
  std::uint32_t hash_begin_ = 0;   // the '#', or href_.size() when there is no fragment
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;  // a query, even an empty one ("?" alone)
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  std::uint8_t scheme_type_ = 0;  // special schemes get their own value (url.cpp)

  friend class UrlBuilder;
};

}  // namespace tavrin::url
