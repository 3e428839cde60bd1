/*
 * Turns the interval variable, the package kind and the time since start into the update task's
 * schedule and its choice between installing at once and offering a restart; each function is a
 * pure rule with no shared state.
 */
#include "update/update_timing.h"

#include <charconv>

namespace tavrin::update {

std::chrono::seconds check_interval(std::optional<std::string_view> variable) {
  if (!variable || variable->empty()) return kDefaultCheckInterval;
  long long seconds = 0;
  auto [end, error] = std::from_chars(variable->data(), variable->data() + variable->size(), seconds);
  // A trailing suffix, as in "90s", makes from_chars stop before the end, so the whole value is
  // refused.
  if (error != std::errc() || end != variable->data() + variable->size()) return kDefaultCheckInterval;
  // "0" or "21601" (past six hours) falls back to six hours, and "300" gives five minutes.
  if (seconds < 1 || seconds > kDefaultCheckInterval.count()) return kDefaultCheckInterval;
  return std::chrono::seconds{seconds};
}

bool updates_itself(std::optional<config::PackageKind> kind, bool repository_updates) {
  if (!repository_updates) return true;
  // An unknown kind (nullopt) is neither deb nor rpm, so that build updates itself.
  return kind != config::PackageKind::kDeb && kind != config::PackageKind::kRpm;
}

FoundUpdateAction action_for_found_update(CheckReason reason, std::chrono::steady_clock::duration since_start) {
  if (reason == CheckReason::kPeriodic || since_start >= kQuietStart) return FoundUpdateAction::kOfferRestart;
  return FoundUpdateAction::kInstallAndRestart;
}

}  // namespace tavrin::update
