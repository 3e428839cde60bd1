// Domain to ASCII for URL hosts: UTS #46 processing, non-transitional, with
// CheckBidi and CheckJoiners on and CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. libidn2 does the Unicode mapping and validation; the
// parts where it is stricter than URLs need (hyphen positions, label length,
// symbols that IDNA2008 disallows) are worked around here.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::url {

inline constexpr char kInvalidDomainName[] = "invalid international domain name";

// `domain` is percent-decoded text. An ASCII-only domain is only lower-cased;
// anything else must be well-formed UTF-8 and passes through UTS #46. The
// caller checks the result for forbidden domain code points and emptiness.
Result<std::string> domain_to_ascii(std::string_view domain);

namespace punycode {

// RFC 3492. encode() appends to `out`; both return false on overflow or on
// input that is not Punycode.
bool encode(std::u32string_view input, std::string& out);
bool decode(std::string_view input, std::u32string& out);

}  // namespace punycode
}  // namespace tavrin::url
