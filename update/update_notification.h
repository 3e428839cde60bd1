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

// For an update that waits for the trader: "Bản 2.3.0 đã sẵn sàng. Khởi
// động lại để cập nhật.", with the restart action beside it.
std::string update_ready_body(const semver::Version& version);
inline constexpr std::string_view kRestartActionId = "restart";
inline constexpr std::string_view kRestartActionTitle = "Khởi động lại";  // restart

}  // namespace tavrin::update
