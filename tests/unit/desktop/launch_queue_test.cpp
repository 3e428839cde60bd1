#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/launch_budget.h"
#include "desktop/launch_queue.h"

namespace tavrin::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = LaunchBudget::Clock;

TEST(LaunchBudget, AllowsFiveInAnyTenSecondWindow) {
  LaunchBudget budget(5, 10s);
  const Clock::time_point t0{};
  // (seconds after t0, expected answer)
  const std::vector<std::pair<double, bool>> steps = {
      {0, true},   {0, true},   {1, true},   {2, true},   {9.9, true},
      {9.9, false}, {9.99, false},  // a sixth within ten seconds of the first
      {10, true},                   // the first two have left the window...
      {10, true},  {10, false},     // ...so two more, not three
      {11, true},  {11, false},     // the one at 1 s has left
      {40, true},  {40, true},  {40, true},  {40, true}, {40, true}, {40, false},
  };
  for (const auto& [seconds, expected] : steps) {
    const auto now = t0 + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
    EXPECT_EQ(budget.try_take(now), expected) << "at " << seconds << " s";
  }
}

// An opener that blocks until released, recording the order it is asked in.
class GatedOpener {
 public:
  LaunchQueue::Open open() {
    return [this](std::string_view target, std::string_view) -> Status {
      std::unique_lock lock(mutex_);
      started_.emplace_back(target);
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return fail("no handler");  // a failure must not stop the queue
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  bool released_ = false;
};

TEST(LaunchQueue, PushReturnsWhileTheOpenerBlocksAndKeepsTheOrder) {
  GatedOpener opener;
  LaunchQueue queue(opener.open(), 3);
  ASSERT_TRUE(queue.push("https://a.example/"));
  // The first is being opened (and held); the pushes below must not wait for it.
  ASSERT_EQ(opener.wait_for(1), std::vector<std::string>{"https://a.example/"});
  EXPECT_TRUE(queue.push("mailto:b@example.com"));
  EXPECT_TRUE(queue.push("tel:+84123"));
  EXPECT_TRUE(queue.push("tg://c"));
  EXPECT_FALSE(queue.push("https://dropped.example/")) << "a full queue drops";
  opener.release();
  EXPECT_EQ(opener.wait_for(4), (std::vector<std::string>{"https://a.example/", "mailto:b@example.com",
                                                          "tel:+84123", "tg://c"}));
}

TEST(LaunchQueue, GoingAwayDropsWhatWaitsAndFinishesWhatRuns) {
  GatedOpener opener;
  std::thread releaser;
  {
    LaunchQueue queue(opener.open());
    ASSERT_TRUE(queue.push("https://running.example/"));
    ASSERT_EQ(opener.wait_for(1).size(), 1u);
    ASSERT_TRUE(queue.push("https://waiting.example/"));
    releaser = std::thread([&opener] {
      std::this_thread::sleep_for(100ms);
      opener.release();
    });
    // The destructor drops the waiting URL, then waits for the running open.
  }
  releaser.join();
  EXPECT_EQ(opener.wait_for(2), std::vector<std::string>{"https://running.example/"});
}

}  // namespace
}  // namespace tavrin::desktop
