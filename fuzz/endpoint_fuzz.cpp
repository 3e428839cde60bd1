// Fuzzes filling the update endpoint's placeholders and reading the result as
// a URL, as the update check does; the first line of the input is the
// endpoint, the second the current version text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "update/endpoint_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string_view endpoint = input.substr(0, newline);
  std::string_view version =
      newline == std::string_view::npos ? std::string_view("0.2.0") : input.substr(newline + 1);

  std::string encoded = tavrin::update::percent_encode_version(version);
  for (unsigned char c : encoded)
    if (c < 0x20 || c >= 0x7f || c == '+') std::abort();

  tavrin::update::EndpointValues values{std::string(version), "linux", "x86_64", "appimage"};
  auto url = tavrin::url::Url::parse(endpoint);
  std::string filled =
      tavrin::update::expand_endpoint(url ? std::string_view(url->href()) : endpoint, values);
  (void)tavrin::url::Url::parse(filled);
  return 0;
}
