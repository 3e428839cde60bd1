#include "plugins/updater_plugin.h"

#include <unistd.h>

#include <cstdlib>

#include "plugin_scripts.h"
#include "plugins/notification_plugin.h"
#include "shell/app.h"
#include "update/update_notification.h"
#include "update/update_task.h"

namespace tavrin::update {

Status UpdaterPlugin::initialize(shell::App& app) {
  settings_ = TAVRIN_TRY(read_updater_settings(app.config().plugin_section(name())));
  return {};
}

std::string_view UpdaterPlugin::page_api_member() { return plugins::js::kApiUpdater; }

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

void UpdaterPlugin::start_task(shell::AppHandle app) const {
  if (!settings_) return;  // not initialised: registration failed
  app.spawn([app, settings = *settings_] {
    // The notification goes out before the download starts; whether it
    // was shown is not looked at.
    auto announce = [&app](const semver::Version& version) {
      desktop::show_notification(
          app, desktop::ShellNotification{std::string(kUpdateNotificationTitle),
                                          update_notification_body(version), {}});
    };
    Status done = [&app, &settings, &announce]() -> Status {
      TaskOutcome outcome =
          TAVRIN_TRY(run_update_task(settings, app.package_info().version, announce));
      if (outcome == TaskOutcome::kInstalled) return restart_after_update(app);
      return {};
    }();
    if (!done) report_failure(done.error().message);
  });
}

}  // namespace tavrin::update
