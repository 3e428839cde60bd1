// The `window-state` plugin: remembers window geometry between runs.
#pragma once

#include "shell/plugin.h"

namespace tavrin::windowstate {

class WindowStatePlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "window-state"; }
};

}  // namespace tavrin::windowstate
