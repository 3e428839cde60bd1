// When the update task runs, and what an update it finds may do: the rules
// that keep a restart from ever coming while the trader is at work.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "config/app_config.h"

namespace tavrin::update {

// How often a running program checks again; TAVRIN_UPDATE_INTERVAL (whole
// seconds) shortens it, for tests and for trying a release.
inline constexpr std::chrono::seconds kDefaultCheckInterval = std::chrono::hours{6};
inline constexpr std::string_view kCheckIntervalVariable = "TAVRIN_UPDATE_INTERVAL";
// The first check waits for the dashboard's first load, but no longer than this.
inline constexpr std::chrono::seconds kFirstCheckLongestWait{30};
// Until then the trader has not started working: an update found may still
// install and restart by itself.
inline constexpr std::chrono::seconds kQuietStart{60};

// The variable's value, when it is a whole number of seconds between 1 and
// the default; the default otherwise.
std::chrono::seconds check_interval(std::optional<std::string_view> variable);

enum class CheckReason {
  kStart,        // the first check of this run
  kNetworkBack,  // again, after a check that failed, when the network returns
  kPeriodic,
};

enum class FoundUpdateAction {
  kInstallAndRestart,  // as at every start: nobody is working yet
  // Download and verify in the background, install what can be installed
  // without a question, and restart only on the trader's click.
  kOfferRestart,
};

// Whether this program updates itself at all: a .deb or .rpm build made for
// a repository leaves that to the package manager; everything else does.
bool updates_itself(std::optional<config::PackageKind> kind, bool repository_updates);

FoundUpdateAction action_for_found_update(CheckReason reason, std::chrono::steady_clock::duration since_start);

}  // namespace tavrin::update
