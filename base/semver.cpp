/*
 * Parses Semantic Versioning 2.0.0 text into Version, writes it back in canonical form and orders
 * two versions. parse reads the three numeric parts through take_number, which consumes from a
 * shared view. It then cuts the rest at the first '-' and the first '+', and passes each tail to
 * split_identifiers; any other leftover character is an error. compare orders by major, minor and
 * patch, then pre-release via compare_pre, then build metadata via compare_build as a final
 * tie-break. As a result it reports equal only when both versions have identical text.
 */
#include "base/semver.h"

#include <algorithm>
#include <limits>

namespace tavrin::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Printable ASCII is quoted; control and non-ASCII bytes are shown as "byte 0x" plus two
// upper-case hex digits, so error text stays readable.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 15];
  }
  return std::string("'") + c + "'";
}

// Reads one numeric core part at the front of `text`.
Result<std::uint64_t> take_number(std::string_view& text, std::string_view what) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  if (n == 0) {
    if (text.empty()) return fail("unexpected end of input while parsing " + std::string(what));
    return fail("unexpected character " + describe(text.front()) + " while parsing " +
                std::string(what));
  }
  if (n > 1 && text.front() == '0') return fail("invalid leading zero in " + std::string(what));
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // value * 10 + digit fits only while value <= (kMax - digit) / 10, so 18446744073709551615
    // parses and 18446744073709551616 fails.
    if (value > (kMax - digit) / 10)
      return fail("value of " + std::string(what) + " exceeds the largest supported number");
    value = value * 10 + digit;
  }
  text.remove_prefix(n);
  return value;
}

// Dot-separated identifiers up to the end of `text`. Pre-release numeric
// identifiers may not have leading zeros; build identifiers may.
Result<std::vector<std::string>> split_identifiers(std::string_view text, bool pre_release) {
  std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return fail("empty identifier segment in " + std::string(what));
    for (char c : part)
      if (!is_identifier_char(c))
        return fail("unexpected character " + describe(c) + " in " + std::string(what));
    // Only all-digit identifiers are checked, so "01" fails while "0a" passes.
    if (pre_release && part.size() > 1 && part.front() == '0' && all_digits(part))
      return fail("invalid leading zero in pre-release identifier");
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

// Digits-only texts without leading zeros: a longer text is a larger number.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

// Gives 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-alpha.beta < 1.0.0. A numeric identifier ranks below
// an alphanumeric one, and a longer list wins when all shared identifiers tie.
std::strong_ordering compare_pre(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  // A release ranks above any of its pre-releases.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn)
      c = compare_numeric(a[i], b[i]);
    else if (an != bn)
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

// Returns an empty view for "000", so every all-zero identifier compares equal by value.
std::string_view strip_zeros(std::string_view s) {
  std::size_t n = s.find_first_not_of('0');
  return n == std::string_view::npos ? std::string_view{} : s.substr(n);
}

std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_numeric(strip_zeros(a[i]), strip_zeros(b[i]));
      // Equal values fall back to length, so build "01" ranks above "1" and the order never calls
      // different texts equal.
      if (c == 0) c = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // Also covers "no build metadata ranks below any".
  return a.size() <=> b.size();
}

// Writes nothing, not even the lead, for an empty list, so a plain release prints as "1.2.3".
void append_joined(std::string& out, char lead, const std::vector<std::string>& parts) {
  if (parts.empty()) return;
  out.push_back(lead);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += parts[i];
  }
}

}  // namespace

// Numbers print without leading zeros. Identifiers are kept verbatim, including leading zeros in
// build metadata.
std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  append_joined(out, '-', pre);
  append_joined(out, '+', build);
  return out;
}

// Trace for "1.2.3-rc.1+b.5": numbers 1, 2, 3; then pre "rc.1" and build "b.5", each split on
// dots.
Result<Version> parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version v;
  std::string_view rest = text;
  v.major = TAVRIN_TRY(take_number(rest, "major version number"));
  if (rest.empty() || rest.front() != '.')
    return rest.empty() ? fail("unexpected end of input while parsing minor version number")
                        : fail("unexpected character " + describe(rest.front()) +
                               " after major version number");
  rest.remove_prefix(1);
  v.minor = TAVRIN_TRY(take_number(rest, "minor version number"));
  if (rest.empty() || rest.front() != '.')
    return rest.empty() ? fail("unexpected end of input while parsing patch version number")
                        : fail("unexpected character " + describe(rest.front()) +
                               " after minor version number");
  rest.remove_prefix(1);
  v.patch = TAVRIN_TRY(take_number(rest, "patch version number"));

  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  if (!rest.empty() && rest.front() == '-') {
    rest.remove_prefix(1);
    // The pre-release ends at the first '+', since '+' cannot appear in an identifier.
    std::size_t plus = rest.find('+');
    pre = rest.substr(0, plus);
    has_pre = true;
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus);
  }
  // Everything after the '+' is build metadata. A second '+' is rejected later as an unexpected
  // character.
  if (!rest.empty() && rest.front() == '+') {
    build = rest.substr(1);
    has_build = true;
    rest = {};
  }
  if (!rest.empty())
    return fail("unexpected character " + describe(rest.front()) + " after patch version number");
  // Identifiers are split only after the structural check, so a stray character after the patch is
  // reported first.
  if (has_pre) v.pre = TAVRIN_TRY(split_identifiers(pre, true));
  if (has_build) v.build = TAVRIN_TRY(split_identifiers(build, false));
  return v;
}

// Only lower-case 'v' is stripped, any number of times: "vv1.0.0" parses, while "V1.0.0" fails.
Result<Version> parse_without_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse(text);
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

}  // namespace tavrin::semver
