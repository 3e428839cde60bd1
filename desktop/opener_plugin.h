// The `opener` plugin: hands URLs to the desktop's default handler.
#pragma once

#include "shell/plugin.h"

namespace tavrin::desktop {

class OpenerPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "opener"; }
};

}  // namespace tavrin::desktop
