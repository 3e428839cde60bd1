/*
 * Turns the raw host text of a URL into its serialised form. parse_host picks one of three paths.
 * Bracketed text goes through parse_ipv6 and serialize_ipv6. Opaque hosts are only checked for
 * forbidden host code points and have C0 controls percent-encoded. Domains are flagged in one
 * pass, mapped through percent_decode and domain_to_ascii only when they hold upper case, '%' or
 * non-ASCII bytes, and then handed to append_domain. That function uses ends_in_number to decide
 * whether the domain must be an IPv4 address, which parse_ipv4 reads part by part and
 * serialize_ipv4 writes as four decimal bytes.
 */
#include "base/url_host.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/idna.h"
#include "base/percent_encode.h"

namespace tavrin::url {
namespace {

// Membership table for one byte value; contains casts through unsigned char so bytes 0x80 and
// above index slots 128 to 255 rather than a negative slot.
struct CharTable {
  std::array<bool, 256> table{};
  constexpr bool contains(char c) const { return table[static_cast<unsigned char>(c)]; }
};

constexpr CharTable make_forbidden_host() {
  CharTable t;
  // The explicit length of 17 keeps the leading NUL, which a view built from the plain C string
  // would cut off.
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    t.table[static_cast<unsigned char>(c)] = true;
  return t;
}

// Forbidden domain code points are the forbidden host set plus every C0 control, '%' and DEL.
constexpr CharTable make_forbidden_domain() {
  CharTable t = make_forbidden_host();
  for (int c = 0; c < 0x20; ++c) t.table[c] = true;
  t.table['%'] = true;
  t.table[0x7F] = true;
  return t;
}

constexpr CharTable kForbiddenHost = make_forbidden_host();
constexpr CharTable kForbiddenDomain = make_forbidden_domain();

// What one pass over a host learns about each byte.
enum DomainFlag : std::uint8_t {
  kUpper = 1,
  kPercent = 2,
  kNonAscii = 4,
  kForbidden = 8,  // a forbidden domain code point, '%' aside
};

// Each byte gets a single flag and later assignments win, so a control byte is only kForbidden.
// '%' is set last to kPercent although the forbidden domain table holds it, which lets parse_host
// tell bytes that need decoding from bytes that always fail.
constexpr std::array<std::uint8_t, 256> make_domain_flags() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 'A' && c <= 'Z') t[c] = kUpper;
    if (c >= 0x80) t[c] = kNonAscii;
    if (make_forbidden_domain().table[c]) t[c] = kForbidden;
  }
  t['%'] = kPercent;
  return t;
}

constexpr std::array<std::uint8_t, 256> kDomainFlags = make_domain_flags();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Larger than any valid part; values saturate here so that no input overflows.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// One dot-separated part of an IPv4 address: decimal, octal with a leading
// "0" or hex with "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part fails here, so "1..2" and empty input are never read as IPv4.
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // After the prefix the part may be empty, so "0x" alone reads as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // The cap still exceeds every bound parse_ipv4 checks, so a saturated part is rejected just as
    // its true value would be.
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

bool contains_forbidden(std::string_view text, const CharTable& table) {
  for (char c : text) {
    if (table.contains(c)) return true;
  }
  return false;
}

// Appends an ASCII domain already checked for forbidden code points, or the
// IPv4 address it spells.
Status append_domain(std::string_view ascii, std::string& out) {
  if (ascii.empty()) return fail(kEmptyHost);
  if (ends_in_number(ascii)) {
    const std::uint32_t address = TAVRIN_TRY(parse_ipv4(ascii));
    serialize_ipv4(address, out);
    return {};
  }
  out += ascii;
  return {};
}

}  // namespace

bool ends_in_number(std::string_view domain) {
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;  // the domain was just "."
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  // The last label also counts when it is a hex or octal number, as in "a.0x1f"; "a.b" does not,
  // since 'b' is not a decimal digit.
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // Only one trailing dot is dropped; a second one leaves an empty part, which fails.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = input.find('.', begin);
    const std::string_view part =
        input.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    // A fifth part fails before it is parsed.
    if (count == numbers.size()) return fail(kInvalidIpv4);
    const auto number = parse_ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes the others leave: below 2^32 with one part, below 2^16 with
  // three, below 256 with four. For "192.168.1" the result is 192 << 24 + 168 << 16 + 1.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(kInvalidIpv4);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Pieces are filled left to right, and compress records the piece index where "::" stood. The
// pieces written after it are moved to the end once parsing finishes.
Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading ':' must begin "::"; piece and compress then both start at 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (at(p) == ':') {
      if (compress) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; in "12345" the fifth digit is neither ':' nor the end,
    // so it fails below.
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail(kInvalidIpv6);
      // Rewinds so the digits just read are parsed again as the first decimal part of the IPv4
      // address.
      p -= length;
      // The IPv4 tail needs two free pieces, so it may begin at piece 6 at most.
      if (piece > 6) return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(kInvalidIpv6);
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return fail(kInvalidIpv6);
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(kInvalidIpv6);  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(kInvalidIpv6);
          ++p;
        }
        // Each decimal part shifts into the current piece, two parts per piece.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon after a piece fails.
      if (at(p) == -1) return fail(kInvalidIpv6);
    } else if (at(p) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Tracing "1::2": compress is 2, the 2 lands in address[2] and piece ends at 3, so one swap
    // moves it to address[7] and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }
  return address;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // The first longest run of at least two zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // Only at index 0 are both colons written here; elsewhere the previous piece already wrote
      // the first one. A run that reaches index 7 ends the loop right after, as in "1::".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // Leading zero nibbles are dropped, but the last nibble always prints, so a zero piece reads
      // "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

Status parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or text without a closing bracket fails.
    if (input.size() < 2 || input.back() != ']') return fail(kInvalidIpv6);
    const Ipv6Address address = TAVRIN_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    out.push_back('[');
    serialize_ipv6(address, out);
    out.push_back(']');
    return {};
  }
  if (opaque) {
    // Opaque hosts are neither lower-cased nor mapped.
    if (contains_forbidden(input, kForbiddenHost)) return fail(kInvalidHostChar);
    percent_encode_append(out, input, kC0ControlSet);
    return {};
  }
  std::uint8_t flags = 0;
  // One pass ORs together the flags of every byte.
  for (char c : input) flags |= kDomainFlags[static_cast<unsigned char>(c)];
  if ((flags & (kUpper | kPercent | kNonAscii)) == 0) {
    // Nearly every host: lower-case ASCII that needs no mapping at all.
    if (flags & kForbidden) return fail(kInvalidDomainChar);
    return append_domain(input, out);
  }
  std::string decoded;
  std::string_view domain = input;
  if (flags & kPercent) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  const std::string ascii = TAVRIN_TRY(domain_to_ascii(domain));
  // The check runs again after mapping, because the decoded and mapped text can hold code points
  // the raw input did not, such as the '%' that "%25" decodes to.
  if (contains_forbidden(ascii, kForbiddenDomain)) return fail(kInvalidDomainChar);
  return append_domain(ascii, out);
}

}  // namespace tavrin::url
