// The `updater` plugin and the update task started once per launch.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "base/error.h"
#include "base/semver.h"
#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace tavrin::update {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Rejects a configuration section that the updater could not run with.
  Status initialize(shell::App& app) override;
};

// Reads and checks the `updater` section (absent counts as empty).
Status validate_updater_section(const std::optional<nlohmann::json>& section);

enum class TaskOutcome {
  kNoUpdate,        // nothing offered: the task ends silently
  kReadyToInstall,  // downloaded and verified
};

// The task's steps, on the calling thread: construct, check, download, verify.
Result<TaskOutcome> run_update_task(const std::optional<nlohmann::json>& section,
                                    const semver::Version& current_version);

// "updater: <message>\n"
std::string failure_line(std::string_view message);

// Places the update task on the worker pool and returns at once. A failure
// ends the task with one line on standard error.
void start_update_task(shell::AppHandle app);

}  // namespace tavrin::update
