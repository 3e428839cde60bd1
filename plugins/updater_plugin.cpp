#include "plugins/updater_plugin.h"

#include "plugins/notification_plugin.h"
#include "shell/app.h"
#include "update/update_notification.h"
#include "update/update_task.h"

namespace tavrin::update {

Status UpdaterPlugin::initialize(shell::App& app) {
  return validate_updater_section(app.config().plugin_section(name()));
}

void start_update_task(shell::AppHandle app) {
  app.spawn([app] {
    // The notification goes out before the download starts; whether it
    // was shown is not looked at.
    auto announce = [&app](const semver::Version& version) {
      desktop::show_notification(
          app, desktop::ShellNotification{std::string(kUpdateNotificationTitle),
                                          update_notification_body(version), {}});
    };
    auto outcome = run_update_task(app.config().plugin_section("updater"),
                                   app.package_info().version, announce);
    if (!outcome) report_failure(outcome.error().message);
  });
}

}  // namespace tavrin::update
