// The update task's steps, free of the shell: check, download, verify and
// install, the new program to restart into, and
// the line a failure leaves on stderr.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/semver.h"
#include "update/downloaded_package.h"
#include "update/settings.h"

namespace tavrin::update {

enum class TaskOutcome {
  kNoUpdate,   // nothing offered: the task ends silently
  kInstalled,  // downloaded, verified and installed: the restart follows
};

// Told of the release found, before its download starts.
using UpdateAnnouncer = std::function<void(const semver::Version&)>;

// A downloaded package that passed verification, in its file, and the
// program it was downloaded for.
struct VerifiedPackage {
  DownloadedPackage file;
  InstallTarget target;
};

// Installs a verified package into this program: an AppImage is replaced, a
// deb or rpm goes to the package tool.
Status install_into_this_program(VerifiedPackage& package);

// Takes the package by reference: a step that keeps it for later moves it out.
using InstallStep = std::move_only_function<Status(VerifiedPackage&)>;

// The task's steps, on the calling thread: clear what a killed update left,
// construct, check, announce, download and verify, install.
Result<TaskOutcome> run_update_task(const UpdaterSettings& settings,
                                    const semver::Version& current_version,
                                    const UpdateAnnouncer& announce = {},
                                    InstallStep install = install_into_this_program);

// The installed program, checked: it must exist and be executable before
// the running one ends, or the trader is left with nothing.
Status check_new_version_startable();

// Starts the installed program with this process's arguments (without the
// program name) and environment, not waiting for it.
Status start_new_version();

// "updater: <message>\n"
std::string failure_line(std::string_view message);

// Writes `failure_line(message)` to standard error in one write, so that the
// line is not interleaved with other output.
void report_failure(std::string_view message);

}  // namespace tavrin::update
