// The `notification` plugin: page notifications become desktop notifications.
#pragma once

#include "shell/plugin.h"

namespace tavrin::desktop {

class NotificationPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "notification"; }
};

}  // namespace tavrin::desktop
