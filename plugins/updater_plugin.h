// The `updater` plugin and the start of the update task once per launch.
#pragma once

#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace tavrin::update {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Rejects a configuration section that the updater could not run with.
  Status initialize(shell::App& app) override;
};

// Places the update task on the worker pool and returns at once. A failure
// ends the task with one line on standard error.
void start_update_task(shell::AppHandle app);

}  // namespace tavrin::update
