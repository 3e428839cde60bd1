#include "plugins/updater_plugin.h"

#include "shell/app.h"
#include "update/update_task.h"

namespace tavrin::update {

Status UpdaterPlugin::initialize(shell::App& app) {
  return validate_updater_section(app.config().plugin_section(name()));
}

void start_update_task(shell::AppHandle app) {
  app.spawn([app] {
    auto outcome =
        run_update_task(app.config().plugin_section("updater"), app.package_info().version);
    if (!outcome) report_failure(outcome.error().message);
  });
}

}  // namespace tavrin::update
