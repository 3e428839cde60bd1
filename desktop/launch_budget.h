// How often pages may start desktop programs without the user: a sliding
// window of recent launches. Pure; the caller passes the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tavrin::desktop {

class LaunchBudget {
 public:
  using Clock = std::chrono::steady_clock;

  LaunchBudget(std::size_t launches, Clock::duration window)
      : launches_(launches), window_(window) {}

  // True, and counted, when fewer than `launches` were taken in the
  // `window` that ends at `now`; false (and not counted) otherwise.
  bool try_take(Clock::time_point now);

 private:
  std::size_t launches_;
  Clock::duration window_;
  std::deque<Clock::time_point> taken_;
};

}  // namespace tavrin::desktop
