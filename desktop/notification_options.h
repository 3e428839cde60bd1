// The notification options that the notify command carries, decoded from the
// page's JSON: the members the desktop shows, checked for type; every other
// member of the format is accepted and left unread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"

namespace tavrin::desktop {

struct NotificationOptions {
  std::optional<std::int32_t> id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
  std::optional<std::string> sound;
  std::optional<std::string> action_type_id;
  // All of the options as the page sent them; action events hand this back.
  nlohmann::json json = nlohmann::json::object();
};

// Absent and null members count as not given. The error names the member and
// what it should have been.
Result<NotificationOptions> decode_notification_options(const nlohmann::json& options);

// The `options` member of the notify command's arguments, decoded.
Result<NotificationOptions> decode_notify_arguments(const nlohmann::json& args);

}  // namespace tavrin::desktop
