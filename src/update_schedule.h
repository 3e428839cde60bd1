// When the update task runs: after the dashboard's first load (so it never
// competes with it for the network), or after a bounded wait when the
// dashboard cannot load; again when the network returns after a task that
// failed; and at a fixed interval while the program runs.
#pragma once

namespace tavrin::shell {
class Window;
}
namespace tavrin::update {
class UpdaterPlugin;
}

namespace tavrin::app {

// `updater` must outlive the window (plugins outlive windows).
void schedule_update_checks(shell::Window& window, update::UpdaterPlugin& updater);

}  // namespace tavrin::app
