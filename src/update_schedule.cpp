/*
 * Arms the update task for one window. A one-shot timer starts the first task after
 * update::kFirstCheckLongestWait, a repeating timer starts one every update::check_interval, and a
 * connectivity watcher starts the first task as soon as the page loads or retries after a failed
 * task. All three share one UpdateSchedule stored as the web view's object data, so its destructor
 * removes the timers when the web view goes. Whichever comes first of the page load and the wait
 * starts the first task.
 */
#include "src/update_schedule.h"

#include <glib.h>

#include <string_view>

#include "plugins/updater_plugin.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/load_recovery.h"

namespace tavrin::app {

namespace {

constexpr const char* kDataKey = "tavrin-update-schedule";

// Object data of the web view: its timers end with it.
struct UpdateSchedule {
  shell::AppHandle app;
  update::UpdaterPlugin* updater = nullptr;  // not owned; outlives the web view
  guint first_wait_source = 0;
  guint periodic_source = 0;

  // A source id is zeroed once its source has fired or been removed, so only live timers are
  // removed here.
  ~UpdateSchedule() {
    for (guint source : {first_wait_source, periodic_source})
      if (source != 0) g_source_remove(source);
  }

  // Reached from both the wait timer and the first page load; the task_started check keeps the
  // later of the two from starting a second task.
  void start_first() {
    if (first_wait_source != 0) g_source_remove(first_wait_source);
    first_wait_source = 0;
    if (!updater->task_started()) updater->start_task(app, update::CheckReason::kStart);
  }
};

gboolean on_first_wait_over(gpointer data) {
  auto* schedule = static_cast<UpdateSchedule*>(data);
  // Zeroed before start_first because returning G_SOURCE_REMOVE already removes this source, and
  // start_first would otherwise remove it a second time.
  schedule->first_wait_source = 0;
  schedule->start_first();
  return G_SOURCE_REMOVE;
}

gboolean on_interval(gpointer data) {
  auto* schedule = static_cast<UpdateSchedule*>(data);
  schedule->updater->start_task(schedule->app, update::CheckReason::kPeriodic);
  return G_SOURCE_CONTINUE;
}

std::optional<std::string_view> environment(std::string_view name) {
  const char* value = g_getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

void schedule_update_checks(shell::Window& window, update::UpdaterPlugin& updater) {
  auto* schedule = new UpdateSchedule{.app = window.app().handle(), .updater = &updater};
  g_object_set_data_full(G_OBJECT(window.web_view()), kDataKey, schedule,
                         [](gpointer data) { delete static_cast<UpdateSchedule*>(data); });
  schedule->first_wait_source = g_timeout_add_seconds(
      static_cast<guint>(update::kFirstCheckLongestWait.count()), on_first_wait_over, schedule);
  const auto interval = update::check_interval(environment(update::kCheckIntervalVariable));
  schedule->periodic_source =
      g_timeout_add_seconds(static_cast<guint>(interval.count()), on_interval, schedule);
  watch_connectivity(window, [schedule](ConnectivityEvent event) {
    if (!schedule->updater->task_started()) {
      if (event == ConnectivityEvent::kPageLoaded) schedule->start_first();
      return;
    }
    // A task that failed, most likely for want of a network, gets its next try.
    if (schedule->updater->last_task_failed())
      schedule->updater->start_task(schedule->app, update::CheckReason::kNetworkBack);
  });
}

}  // namespace tavrin::app
