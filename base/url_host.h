// The URL host parser and serialisers: domains (through domain to ASCII),
// IPv4 addresses in all their number forms, IPv6 addresses and the opaque
// hosts of non-special schemes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::url {

inline constexpr char kInvalidIpv4[] = "invalid IPv4 address";
inline constexpr char kInvalidIpv6[] = "invalid IPv6 address";
inline constexpr char kInvalidDomainChar[] = "invalid domain character";
inline constexpr char kInvalidHostChar[] = "invalid host character";
inline constexpr char kEmptyHost[] = "empty host";

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses `input` (the raw host text of a URL, not empty unless `opaque`) and
// appends the serialised host to `out`. `opaque` is true for non-special
// schemes. On failure `out` is left with unspecified trailing text.
Status parse_host(std::string_view input, bool opaque, std::string& out);

Result<std::uint32_t> parse_ipv4(std::string_view input);
Result<Ipv6Address> parse_ipv6(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);
// Lower-case hex, the first longest run of two or more zero pieces as "::".
void serialize_ipv6(const Ipv6Address& address, std::string& out);

// Whether the last label of an ASCII domain is a number, so that the host
// must be read as an IPv4 address.
bool ends_in_number(std::string_view domain);

}  // namespace tavrin::url
