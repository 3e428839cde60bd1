// Fuzzes the minisign signature reader and the whole verification as the
// download step runs it: the manifest's Base64 signature against a fixed key
// and package, then the version the trusted comment names. The seeds hold
// real signatures of the package, so mutations reach every check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/minisign.h"

namespace {

// The development key of tests/fixtures/dev-update-key, as Base64 of its file.
constexpr std::string_view kPublicKeyBase64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDUxRkRFQUVBNDQ3NTdFMEMKUldRTWZuVkU2dXI5"
    "VWR4SmhGbHdVSEFtWEhSV0tpeHVMeWdETHJldzR5UGJnZ2lTWUdtSGpUR0MK";
constexpr std::string_view kPackage = "package bytes";
// What the seeds' secret key signed; only the untrusted comment is free.
constexpr std::string_view kSignedComments[] = {
    "timestamp:1700000000\tfile:tavrin-trading.AppImage\tversion:1.2.3",
    "version:1.2.3",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto file = tavrin::update::parse_signature_file(input)) {
    (void)tavrin::update::check_signed_version(file->trusted_comment, "1.2.3", true);
    (void)tavrin::update::check_signed_version(file->trusted_comment, "1.2.3", false);
  }
  std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(kPackage.data()),
                                        kPackage.size());
  if (!tavrin::update::verify_signature(package, input, kPublicKeyBase64, "1.2.3", "package", true)) return 0;

  // Accepted: it must carry exactly a comment the key signed.
  auto text = tavrin::update::decode_minisign_text(input);
  if (!text) std::abort();
  auto file = tavrin::update::parse_signature_file(*text);
  if (!file) std::abort();
  bool signed_comment = false;
  for (std::string_view comment : kSignedComments) signed_comment |= file->trusted_comment == comment;
  if (!signed_comment) std::abort();
  return 0;
}
