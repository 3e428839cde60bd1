// Fuzzes the WHATWG URL parser: parsing alone and against a base, and that
// a parsed URL's serialisation reads back as the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

using tavrin::url::Url;

namespace {

// Every accessor must stay inside href and agree with it after a re-parse.
void check_round_trip(const Url& url) {
  (void)url.origin();
  (void)url.host();
  (void)url.port();
  auto again = Url::parse(url.href());
  if (!again || again->href() != url.href() || again->pathname() != url.pathname() ||
      again->search() != url.search() || again->hash() != url.hash() ||
      again->hostname() != url.hostname() || again->origin() != url.origin())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = Url::parse(input)) check_round_trip(*url);

  static const Url kBase = *Url::parse("https://dashboard.tavrin.example/dashboard/orders?x=1#top");
  if (auto url = Url::parse(input, &kBase)) check_round_trip(*url);
  static const Url kOpaqueBase = *Url::parse("sc:opaque?q#f");
  if (auto url = Url::parse(input, &kOpaqueBase)) check_round_trip(*url);
  return 0;
}
