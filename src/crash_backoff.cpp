/*
 * Counts a streak of crashes that each come within a minute of the one before, and turns the
 * streak's length into a doubling reload pause with a cap.
 */
#include "src/crash_backoff.h"

#include <algorithm>

namespace tavrin::app {

std::chrono::milliseconds CrashBackoff::on_crash(Clock::time_point now) {
  bool in_streak = last_crash_ && now - *last_crash_ < kStreakWindow;
  streak_ = in_streak ? streak_ + 1 : 0;
  last_crash_ = now;
  if (streak_ == 0) return std::chrono::milliseconds{0};
  // Doubling stops well before the shift could overflow.
  std::chrono::milliseconds pause = kFirstPause * (1LL << std::min(streak_ - 1, 16));
  return std::min<std::chrono::milliseconds>(pause, kLongestPause);
}

}  // namespace tavrin::app
