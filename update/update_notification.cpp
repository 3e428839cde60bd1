// The update notification's text.
#include "update/update_notification.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kBodyStart = "Đang cập nhật lên bản ";  // updating to version
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kReadyStart = "Bản ";                                  // version
constexpr std::string_view kReadyEnd = " đã sẵn sàng. Khởi động lại để cập nhật.";  // is ready; restart to update

}  // namespace

std::string update_notification_body(const semver::Version& version) {
  return std::string(kBodyStart) + version.to_string() + std::string(kEllipsis);
}

std::string update_ready_body(const semver::Version& version) {
  return std::string(kReadyStart) + version.to_string() + std::string(kReadyEnd);
}

}  // namespace tavrin::update
