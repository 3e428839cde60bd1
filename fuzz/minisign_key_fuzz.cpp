// Fuzzes the minisign public-key reader, both on the key file's text and on
// the Base64 form the build setting carries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)tavrin::update::parse_public_key(input);
  if (auto text = tavrin::update::decode_minisign_text(input))
    (void)tavrin::update::parse_public_key(*text);
  return 0;
}
