// The update task's steps, free of the shell: read the `updater` section,
// check, download and verify, and the line a failure leaves on stderr.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/semver.h"

namespace tavrin::update {

// Reads and checks the `updater` section (absent counts as empty).
Status validate_updater_section(const std::optional<nlohmann::json>& section);

enum class TaskOutcome {
  kNoUpdate,        // nothing offered: the task ends silently
  kReadyToInstall,  // downloaded and verified
};

// Told of the release found, before its download starts.
using UpdateAnnouncer = std::function<void(const semver::Version&)>;

// The task's steps, on the calling thread: construct, check, announce,
// download, verify.
Result<TaskOutcome> run_update_task(const std::optional<nlohmann::json>& section,
                                    const semver::Version& current_version,
                                    const UpdateAnnouncer& announce = {});

// "updater: <message>\n"
std::string failure_line(std::string_view message);

// Writes `failure_line(message)` to standard error in one write, so that the
// line is not interleaved with other output.
void report_failure(std::string_view message);

}  // namespace tavrin::update
