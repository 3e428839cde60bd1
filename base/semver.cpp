// TEMPORARY: being replaced by the full implementation.
#include "base/semver.h"

#include <charconv>

namespace tavrin::semver {

std::string Version::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Result<Version> parse(std::string_view text) {
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc()) return fail("invalid version");
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return fail("invalid version");
      ++p;
    }
  }
  if (p != end) return fail("invalid version");
  return v;
}

Result<Version> parse_without_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse(text);
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  return a.patch <=> b.patch;
}

}  // namespace tavrin::semver
