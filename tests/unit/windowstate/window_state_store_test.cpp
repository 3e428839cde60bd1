// The table with its restore lock: what window ready, events and the
// update at close do to it.
#include "windowstate/window_state_store.h"

#include <gtest/gtest.h>

#include "fake_window.h"

namespace tavrin::windowstate {
namespace {

using testing_support::FakeWindow;

WindowRecord saved_record() {
  WindowRecord record;
  record.width = 1000;
  record.height = 700;
  record.x = 300;
  record.y = 200;
  return record;
}

TEST(WindowStateStore, WithoutARecordKeepsThePresentStateAndShows) {
  // An empty record stored in the file counts as none.
  for (StateTable loaded : {StateTable{}, StateTable{{"main", WindowRecord{}}}}) {
    WindowStateStore store(loaded);
    FakeWindow window;
    window.position = {10, 20};
    store.window_ready("main", window);
    EXPECT_EQ(window.calls, std::vector<std::string>{"show"});
    WindowRecord expected;
    expected.width = 1440;
    expected.height = 900;
    expected.x = 10;
    expected.y = 20;
    expected.visible = false;  // as it was asked, before being shown
    EXPECT_EQ(store.table().at("main"), expected);
  }
}

TEST(WindowStateStore, EventsDuringTheRestoreDoNotTouchTheTable) {
  WindowStateStore store({{"main", saved_record()}});
  FakeWindow window;
  // The window system reports each change at once, while the restore runs.
  window.after_change = [&] {
    store.window_moved("main", {window.position.x + 7, window.position.y}, {});
    store.window_resized("main", {window.size.width + 7, window.size.height}, {});
  };
  store.window_ready("main", window);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"decorated 1", "move 300,200", "size 1000x700",
                                      "fullscreen 0", "show"}));
  EXPECT_EQ(store.table().at("main"), saved_record());

  // Once it is done, the same events count.
  window.after_change = nullptr;
  store.window_moved("main", {400, 250}, {});
  store.window_resized("main", {1100, 750}, {});
  WindowRecord after = store.table().at("main");
  EXPECT_EQ(after.x, 400);
  EXPECT_EQ(after.prev_x, 300);
  EXPECT_EQ(after.width, 1100u);
}

TEST(WindowStateStore, AFailedRestoreStillLeavesARecord) {
  WindowStateStore store;
  FakeWindow window;
  window.failing = "inner_size";
  store.window_ready("other", window);
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(store.table().at("other"), WindowRecord{});
}

TEST(WindowStateStore, CloseRequestTakesTheWindowsStateAndKeepsOthers) {
  WindowRecord elsewhere = saved_record();
  elsewhere.maximized = true;
  WindowStateStore store({{"main", saved_record()}, {"gone", elsewhere}});
  FakeWindow window;
  window.visible = true;
  window.size = {1280, 720};
  window.position = {50, 60};
  store.update_from("main", window);
  store.update_from("new", window);
  StateTable table = store.table();
  EXPECT_EQ(table.at("main").width, 1280u);
  EXPECT_EQ(table.at("main").x, 50);
  EXPECT_EQ(table.at("new").height, 720u);
  EXPECT_EQ(table.at("gone"), elsewhere);  // records are never dropped
}

}  // namespace
}  // namespace tavrin::windowstate
