#include "plugins/updater_plugin.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

#include "build_settings.h"
#include "config/app_config.h"
#include "plugin_scripts.h"
#include "plugins/notification_plugin.h"
#include "shell/app.h"
#include "update/update_notification.h"
#include "update/update_task.h"

namespace tavrin::update {

struct UpdaterPlugin::TaskState {
  std::atomic<bool> running{false};
  std::atomic<bool> started{false};
  std::atomic<bool> failed{false};
  // Installed (or downloaded and verified, for a package the package tool
  // installs) and waiting for the trader's click or the next start: nothing
  // to check for until then.
  std::atomic<bool> waiting_for_restart{false};
  std::atomic<bool> restarting{false};  // a second click starts nothing more
  std::mutex package_mutex;
  std::optional<VerifiedPackage> package;  // a verified .deb or .rpm, until the click
};

UpdaterPlugin::UpdaterPlugin() : state_(std::make_shared<TaskState>()) {}
UpdaterPlugin::~UpdaterPlugin() = default;

Status UpdaterPlugin::initialize(shell::App& app) {
  settings_ = TAVRIN_TRY(read_updater_settings(app.config().plugin_section(name())));
  return {};
}

std::string_view UpdaterPlugin::page_api_member() { return plugins::js::kApiUpdater; }

bool UpdaterPlugin::task_started() const { return state_->started; }
bool UpdaterPlugin::last_task_failed() const { return state_->failed; }

Status restart_after_update(shell::AppHandle app) {
  // Ending now with nothing to start would leave the trader without a program.
  TAVRIN_TRY(check_new_version_startable());
  // On the main thread waiting for the loop would never end: end here.
  if (!app.end_here()) {
    if (app.request_exit(/*restart=*/true)) {
      // The main loop ends the process; this thread has nothing left to do.
      for (;;) pause();
    }
    // The application has already ended: nothing waits for the exit path.
  }
  TAVRIN_TRY(start_new_version());
  std::_Exit(0);
}

namespace {

// A package the package tool installs asks for a password: that waits for
// the click. An AppImage is swapped at once; the running program keeps the
// file it was started from.
bool installs_without_asking() {
  std::optional<config::PackageKind> kind = config::current_package_kind();
  return kind != config::PackageKind::kDeb && kind != config::PackageKind::kRpm;
}

// The trader's click on "Khởi động lại": installs what waits, then restarts.
void restart_on_click(shell::AppHandle app, std::shared_ptr<UpdaterPlugin::TaskState> state) {
  if (state->restarting.exchange(true)) return;
  app.spawn([app, state] {
    Status done = [&]() -> Status {
      {
        // Kept (on disk) after a failed install, so that a second click tries again.
        std::lock_guard lock(state->package_mutex);
        if (state->package) {
          TAVRIN_TRY(install_into_this_program(*state->package));
          state->package.reset();
        }
      }
      return restart_after_update(app);
    }();
    if (!done) report_failure(done.error().message);
    state->restarting = false;
  });
}

}  // namespace

void UpdaterPlugin::start_task(shell::AppHandle app, CheckReason reason) {
  if (!settings_) return;  // not initialised: registration failed
  if (!updates_itself(config::current_package_kind(), TAVRIN_REPOSITORY_UPDATES)) return;
  if (state_->waiting_for_restart || state_->running.exchange(true)) return;
  state_->started = true;
  const auto since_start = std::chrono::steady_clock::now() - created_;
  app.spawn([app, settings = *settings_, state = state_, reason, since_start] {
    FoundUpdateAction action = FoundUpdateAction::kInstallAndRestart;
    std::optional<semver::Version> found;
    // The notification goes out before the download starts; whether it
    // was shown is not looked at.
    auto announce = [&](const semver::Version& version) {
      found = version;
      action = action_for_found_update(reason, since_start);
      if (action == FoundUpdateAction::kInstallAndRestart)
        desktop::show_notification(
            app, desktop::ShellNotification{.title = std::string(kUpdateNotificationTitle),
                                            .body = update_notification_body(version)});
    };
    auto install = [&](VerifiedPackage& package) -> Status {
      if (action == FoundUpdateAction::kInstallAndRestart || installs_without_asking())
        return install_into_this_program(package);
      std::lock_guard lock(state->package_mutex);
      state->package.emplace(std::move(package));
      return {};
    };
    Status done = [&]() -> Status {
      TaskOutcome outcome = TAVRIN_TRY(run_update_task(settings, app.package_info().version, announce, install));
      if (outcome != TaskOutcome::kInstalled) return {};
      if (action == FoundUpdateAction::kInstallAndRestart) return restart_after_update(app);
      state->waiting_for_restart = true;
      desktop::show_notification(
          app, desktop::ShellNotification{
                   .title = std::string(kUpdateNotificationTitle),
                   .body = update_ready_body(*found),
                   .actions = {desktop::ShellAction{
                       .id = std::string(kRestartActionId),
                       .title = std::string(kRestartActionTitle),
                       .run = [app, state](shell::App&) { restart_on_click(app, state); }}}});
      return {};
    }();
    state->failed = !done;
    if (!done) report_failure(done.error().message);
    state->running = false;
  });
}

}  // namespace tavrin::update
