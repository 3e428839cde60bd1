// Fuzzes semantic-version parsing: a parsed version's canonical text reads
// back as an equal version, and the ordering agrees with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/semver.h"

namespace semver = tavrin::semver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two versions from one input, split at the first '|', to exercise the order.
  std::size_t bar = input.find('|');
  std::string_view first = input.substr(0, bar);
  auto a = semver::parse_without_v(first);
  if (auto strict = semver::parse(first); strict && (!a || semver::compare(*a, *strict) != 0))
    std::abort();
  if (!a) return 0;
  auto again = semver::parse(a->to_string());
  if (!again || again->to_string() != a->to_string() || semver::compare(*a, *again) != 0)
    std::abort();
  if (bar == std::string_view::npos) return 0;
  auto b = semver::parse_without_v(input.substr(bar + 1));
  if (!b) return 0;
  auto ab = semver::compare(*a, *b);
  auto ba = semver::compare(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  if ((ab == 0) != (a->to_string() == b->to_string())) std::abort();
  return 0;
}
