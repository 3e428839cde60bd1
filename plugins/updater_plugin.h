// The `updater` plugin: the update task, at start and again while the
// program runs, and the restart into an installed update.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "shell/app_handle.h"
#include "shell/plugin.h"
#include "update/settings.h"
#include "update/update_timing.h"

namespace tavrin::update {

class UpdaterPlugin final : public shell::Plugin {
 public:
  UpdaterPlugin();
  ~UpdaterPlugin() override;

  std::string_view name() const override { return "updater"; }
  // Reads the configuration section, once; rejects one that the updater
  // could not run with.
  Status initialize(shell::App& app) override;
  // Its member of the page API. Compiled in, so every page has it whether or
  // not the plugin is registered yet.
  static std::string_view page_api_member();

  // After initialisation: places one update task on the worker pool and
  // returns at once, unless a task is still running or an installed update
  // waits for its restart. A failure ends the task with one line on
  // standard error. What an update found does depends on `reason` and on
  // how long the program has run (action_for_found_update): install and
  // restart, or get ready and offer the restart in a notification.
  void start_task(shell::AppHandle app, CheckReason reason);

  // Whether a task has been started in this run; whether the last one
  // ended in a failure (a new try is due when the network returns).
  bool task_started() const;
  bool last_task_failed() const;

  struct TaskState;  // shared with the task's thread

 private:
  std::optional<UpdaterSettings> settings_;  // from initialisation on
  std::shared_ptr<TaskState> state_;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

// After an install, from the task's thread: checks that the new program can
// be started, asks the main loop to end with a restart and blocks for good.
// Returns only the reason the restart cannot happen; the application keeps
// running then.
Status restart_after_update(shell::AppHandle app);

}  // namespace tavrin::update
