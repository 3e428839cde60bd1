#include "src/crash_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;

// Crashes at the given offsets from a start time, and the pause after each.
struct Case {
  const char* name;
  std::vector<std::chrono::milliseconds> crash_at;
  std::vector<std::chrono::milliseconds> pauses;
};

TEST(CrashBackoff, DoublesWhileCrashesComeWithinAMinuteAndStartsOverAfterAQuietOne) {
  const Case cases[] = {
      {"first crash reloads at once", {0s}, {0ms}},
      {"a streak doubles up to the cap",
       {0s, 1s, 3s, 7s, 15s, 31s, 63s, 95s, 127s, 159s},
       {0ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s}},
      {"a minute without a crash starts over", {0s, 1s, 3s, 63s, 64s}, {0ms, 1s, 2s, 0ms, 1s}},
      {"just under a minute keeps the streak", {0s, 59'999ms}, {0ms, 1s}},
      {"long streaks stay at the cap", std::vector<std::chrono::milliseconds>(100, 0ms), {}},
  };
  for (const Case& c : cases) {
    CrashBackoff backoff;
    const auto start = CrashBackoff::Clock::time_point{} + 1000h;
    std::vector<std::chrono::milliseconds> pauses;
    for (auto at : c.crash_at) pauses.push_back(backoff.on_crash(start + at));
    if (c.pauses.empty()) {
      EXPECT_EQ(pauses.back(), 30s) << c.name;
    } else {
      EXPECT_EQ(pauses, c.pauses) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrin::app
