// The `updater` plugin and the start of the update task once per launch.
#pragma once

#include <optional>

#include "shell/app_handle.h"
#include "shell/plugin.h"
#include "update/settings.h"

namespace tavrin::update {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Reads the configuration section, once; rejects one that the updater
  // could not run with.
  Status initialize(shell::App& app) override;
  // Its member of the page API. Compiled in, so every page has it whether or
  // not the plugin is registered yet.
  static std::string_view page_api_member();

  // After initialisation: places the update task on the worker pool and
  // returns at once. A failure ends the task with one line on standard
  // error; an installed update ends in the restart.
  void start_task(shell::AppHandle app) const;

 private:
  std::optional<UpdaterSettings> settings_;  // from initialisation on
};

// After an install, from the task's thread: checks that the new program can
// be started, asks the main loop to end with a restart and blocks for good.
// Returns only the reason the restart cannot happen; the application keeps
// running then.
Status restart_after_update(shell::AppHandle app);

}  // namespace tavrin::update
