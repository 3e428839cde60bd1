// How long to wait before reloading a page whose web process has died: at
// once, then 1 s, 2 s, 4 s ... up to 30 s while the crashes keep coming
// within a minute of each other, so a page that kills its web process on
// every load cannot spin the machine.
#pragma once

#include <chrono>
#include <optional>

namespace tavrin::app {

class CrashBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kStreakWindow{60};
  static constexpr std::chrono::seconds kFirstPause{1};
  static constexpr std::chrono::seconds kLongestPause{30};

  // Records a crash at `now` and returns the pause before the reload.
  std::chrono::milliseconds on_crash(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_crash_;
  int streak_ = 0;  // crashes so far, each within kStreakWindow of the one before
};

}  // namespace tavrin::app
