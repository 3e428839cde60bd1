// The `updater` plugin and the update task started once per launch.
#pragma once

#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace tavrin::update {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
};

// Places the update task on the worker pool and returns at once.
void start_update_task(shell::AppHandle app);

}  // namespace tavrin::update
