/*
 * Tests the shell App and its handles. Work posted from any thread runs on the loop thread in
 * posting order, and posts made after the app is gone are refused or dropped. Spawned work runs on
 * a separate thread. Plugins initialize in registration order and stop at the first failure, and
 * registering on a running app keeps failures out. Creating an app resolves the allow-list.
 * end_here delivers the exit notice once, and only on the loop thread.
 */
#include "shell/app.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavrin::shell {
namespace {

// Runs the default main context until `done` or a generous limit.
void pump_until(const std::function<bool()>& done) {
  // The ten-second limit keeps a broken post path from hanging the test; the assertions after it
  // then report the shortfall.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

class AppTest : public ::testing::Test {
 protected:
  App app{config::app_config(), config::package_info(), {}, "key"};
};

TEST_F(AppTest, WorkPostedFromManyThreadsRunsOnTheLoopInPostingOrder) {
  AppHandle handle = app.handle();
  // The lock is held across both taking a ticket and posting, so ticket order equals post order
  // and ran must read 0 to 1999.
  std::mutex order_mutex;  // makes "posting order" well defined across threads
  int next_ticket = 0;
  std::vector<int> ran;
  std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<bool> off_loop{false};

  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::lock_guard lock(order_mutex);
        int ticket = next_ticket++;
        ASSERT_TRUE(handle.post([&, ticket](App&) {
          // The test thread pumps the loop, so a task running on any other thread sets the flag.
          if (std::this_thread::get_id() != loop_thread) off_loop = true;
          ran.push_back(ticket);
        }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  // 4 threads times 500 posts gives 2000 tasks.
  pump_until([&] { return ran.size() == 2000; });

  ASSERT_EQ(ran.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ran[i], i);
  EXPECT_FALSE(off_loop);
}

TEST(AppHandleTest, WorkPostedAfterTheAppHasGoneIsDropped) {
  AppHandle handle;
  bool ran = false;
  {
    App app(config::app_config(), config::package_info(), {}, "key");
    handle = app.handle();
    // Posted while the app lives but not yet run when it ends.
    EXPECT_TRUE(handle.post([&](App&) { ran = true; }));
  }
  // Once the app is destroyed, post returns false and queues nothing.
  EXPECT_FALSE(handle.post([&](App&) { ran = true; }));
  // Pumping would run the earlier post if it were still queued; ran staying false shows it was
  // dropped with the app.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
  // request_exit on a destroyed app also reports false.
  EXPECT_FALSE(handle.request_exit());
}

TEST(AppHandleTest, SpawnRunsOnAWorkerThread) {
  App app(config::app_config(), config::package_info(), {}, "key");
  std::atomic<bool> done{false};
  std::thread::id worker;
  // spawn returns without waiting, so the loop is pumped while done is polled.
  app.handle().spawn([&] {
    worker = std::this_thread::get_id();
    done = true;
  });
  pump_until([&] { return done.load(); });
  ASSERT_TRUE(done);
  EXPECT_NE(worker, std::this_thread::get_id());
}

// Test plugin that appends its name to a shared log when initialized and fails with "refused" if
// asked to; the log must outlive the plugin.
class NamedPlugin : public Plugin {
 public:
  NamedPlugin(std::string name, std::vector<std::string>& log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string_view name() const override { return name_; }
  Status initialize(App&) override {
    log_.push_back(name_);
    if (fail_) return tavrin::fail("refused");
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool fail_;
};

TEST_F(AppTest, PluginsInitialiseInRegistrationOrderAndStopAtTheFirstError) {
  std::vector<std::string> log;
  app.add_plugin(std::make_unique<NamedPlugin>("first", log));
  app.add_plugin(std::make_unique<NamedPlugin>("second", log, /*fail=*/true));
  app.add_plugin(std::make_unique<NamedPlugin>("third", log));
  auto status = app.initialize_plugins();
  ASSERT_FALSE(status);
  // The app prefixes the plugin's own error with the plugin's name.
  EXPECT_EQ(status.error().message, "second: refused");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  // A plugin left uninitialized because an earlier one failed is still registered and can be
  // found.
  EXPECT_NE(app.find_plugin("third"), nullptr);
  EXPECT_EQ(app.find_plugin("fourth"), nullptr);
}

TEST_F(AppTest, RegisteringOnTheRunningAppInitialisesFirstAndKeepsFailuresOut) {
  std::vector<std::string> log;
  // register_plugin initializes before adding, so a refusing plugin is left out and the same name
  // can then be registered successfully.
  auto refused = app.register_plugin(std::make_unique<NamedPlugin>("updater", log, true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "updater: refused");
  EXPECT_EQ(app.find_plugin("updater"), nullptr);
  ASSERT_TRUE(app.register_plugin(std::make_unique<NamedPlugin>("updater", log)));
  EXPECT_NE(app.find_plugin("updater"), nullptr);
}

TEST(AppCreateTest, ResolvesTheAllowListOnceOrFailsToStart) {
  auto app = App::create(config::app_config(), config::package_info(), "key");
  ASSERT_TRUE(app.has_value()) << app.error().message;
  EXPECT_TRUE((*app)->allow_list().allowed.contains("plugin:app|version"));

  // A host that makes no URL pattern leaves nothing to check calls against.
  config::AppConfig broken = config::app_config();
  broken.dashboard_host = "[::1";
  auto failed = App::create(broken, config::package_info(), "key");
  ASSERT_FALSE(failed.has_value());
  // The failure is reported from create, prefixed with the allow-list step that failed.
  EXPECT_TRUE(failed.error().message.starts_with("command allow-list: ")) << failed.error().message;
}

// Counts on_exit calls through a shared atomic, so the test sees how often the exit notice ran.
class ExitCounter : public Plugin {
 public:
  explicit ExitCounter(std::atomic<int>& exits) : exits_(exits) {}
  std::string_view name() const override { return "exit-counter"; }
  Status initialize(App&) override { return {}; }
  void on_exit(App&) override { ++exits_; }

 private:
  std::atomic<int>& exits_;
};

// A restart asked for on the loop's own thread ends the application there,
// once; a worker thread must go through the loop instead.
TEST_F(AppTest, EndHereRunsTheExitNoticeOnceAndOnlyOnTheLoopThread) {
  std::atomic<int> exits{0};
  app.add_plugin(std::make_unique<ExitCounter>(exits));
  AppHandle handle = app.handle();
  // The test thread acquires the default main context so that it stands as the loop thread for
  // end_here; the context is released at the end.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  bool on_worker = true;
  // On another thread end_here returns false and runs no exit notice.
  std::thread([&] { on_worker = handle.end_here(); }).join();
  EXPECT_FALSE(on_worker);
  EXPECT_EQ(exits, 0);

  EXPECT_TRUE(handle.end_here());
  EXPECT_EQ(exits, 1);
  // A second end_here returns false, and finish afterwards does not repeat the notice.
  EXPECT_FALSE(handle.end_here());
  app.finish();
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(handle.post([](App&) {})) << "nothing runs after the end";
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace tavrin::shell
