// Magic-number checks of the payload per package kind.
#include "update/payload_format.h"

#include <algorithm>

namespace tavrin::update {

namespace {

constexpr std::uint8_t kDebMagic[] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd', 'e', 'b',
                                      'i', 'a', 'n', '-', 'b', 'i', 'n', 'a', 'r', 'y'};
constexpr std::uint8_t kRpmMagic[] = {0xED, 0xAB, 0xEE, 0xDB};
constexpr std::size_t kRpmMinimum = 97;  // the RPM lead
constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B, 0x08};
constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kElfMinimum = 53;

// True when the payload holds at least max(minimum, magic size) bytes and opens with the magic; an
// RPM payload of 96 bytes fails even when its first four bytes match.
bool starts_with(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> magic,
                 std::size_t minimum = 0) {
  return payload.size() >= std::max(minimum, magic.size()) &&
         std::equal(magic.begin(), magic.end(), payload.begin());
}

}  // namespace

bool takes_appimage_install(std::optional<config::PackageKind> kind) {
  return !kind || *kind == config::PackageKind::kAppImage;
}

Result<PayloadFormat> check_payload_format(std::span<const std::uint8_t> payload,
                                           std::optional<config::PackageKind> kind) {
  // Comparing the optional with a kind is false for no kind, so an absent kind reaches only the
  // AppImage branch, where a tar.gz or an ELF file is accepted.
  if (kind == config::PackageKind::kDeb) {
    if (starts_with(payload, kDebMagic)) return PayloadFormat::kDeb;
  } else if (kind == config::PackageKind::kRpm) {
    if (starts_with(payload, kRpmMagic, kRpmMinimum)) return PayloadFormat::kRpm;
  } else if (takes_appimage_install(kind)) {
    if (starts_with(payload, kGzipMagic)) return PayloadFormat::kGzipTar;
    if (starts_with(payload, kElfMagic, kElfMinimum)) return PayloadFormat::kElf;
  }
  // Also reached when the payload has another kind's format, such as a deb offered to an rpm
  // build.
  return fail(std::string(kInvalidPayloadFormat));
}

}  // namespace tavrin::update
