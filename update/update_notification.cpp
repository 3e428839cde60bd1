// The update notification's text.
#include "update/update_notification.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kBodyStart = "Đang cập nhật lên bản ";  // updating to version
constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string update_notification_body(const semver::Version& version) {
  return std::string(kBodyStart) + version.to_string() + std::string(kEllipsis);
}

}  // namespace tavrin::update
