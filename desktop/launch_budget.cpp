/*
 * Drops launches older than the window from the front, then admits one only while fewer than the
 * limit remain.
 */
#include "desktop/launch_budget.h"

namespace tavrin::desktop {

bool LaunchBudget::try_take(Clock::time_point now) {
  while (!taken_.empty() && now - taken_.front() >= window_) taken_.pop_front();
  if (taken_.size() >= launches_) return false;
  taken_.push_back(now);
  return true;
}

}  // namespace tavrin::desktop
