// The text of the notification that tells the trader an update is being
// installed.
#pragma once

#include <string>
#include <string_view>

#include "base/semver.h"

namespace tavrin::update {

inline constexpr std::string_view kUpdateNotificationTitle = "Tavrin Trading";

// "Đang cập nhật lên bản 2.3.0…": one blank after "bản", none before the
// ellipsis.
std::string update_notification_body(const semver::Version& version);

}  // namespace tavrin::update
