/*
 * Hands a closure to the application handle's spawn call.
 */
#include "update/updater_plugin.h"

namespace tavrin::update {

void start_update_task(shell::AppHandle app) {
  app.spawn([] {});
}

}  // namespace tavrin::update
