// Restore, update and event rules of the window-state record, over a fake
// window.
#include "windowstate/window_rules.h"

#include <gtest/gtest.h>

#include "fake_window.h"

namespace tavrin::windowstate {
namespace {

using testing_support::FakeWindow;

const Monitor kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, true};
const Monitor kRight{{1920, 0, 2560, 1440}, {1920, 30, 2560, 1410}, false};

WindowRecord record_at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  WindowRecord record;
  record.x = x;
  record.y = y;
  record.width = width;
  record.height = height;
  return record;
}

struct CornerCase {
  const char* name;
  WindowRecord record;
  std::optional<std::size_t> monitor;
};

class MonitorTest : public testing::TestWithParam<CornerCase> {};

TEST_P(MonitorTest, FindsTheFirstMonitorHoldingACorner) {
  const std::vector<Monitor> monitors{kLeft, kRight};
  EXPECT_EQ(monitor_holding(GetParam().record, monitors), GetParam().monitor);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonitorTest,
    testing::Values(
        CornerCase{"inside_left", record_at(100, 100, 800, 600), 0},
        CornerCase{"inside_right", record_at(2000, 100, 800, 600), 1},
        // Straddling: the top-left corner decides first, on the left one.
        CornerCase{"straddling", record_at(1500, 100, 800, 600), 0},
        // Top-left on the left edge of the right monitor: edges on the left and top count.
        CornerCase{"left_edge_included", record_at(1920, 0, 800, 600), 1},
        // Only the bottom-right corner is inside, one pixel in.
        CornerCase{"bottom_right_corner_only", record_at(-799, -599, 800, 600), 0},
        // The right and bottom edges are outside.
        CornerCase{"right_edge_excluded", record_at(4480, 0, 800, 600), std::nullopt},
        CornerCase{"bottom_edge_excluded", record_at(0, 1080, 800, 600), std::nullopt},
        CornerCase{"below_right_monitor_only", record_at(2000, 1200, 100, 100), 1},
        CornerCase{"disconnected_screen", record_at(5000, 100, 800, 600), std::nullopt},
        // x + width beyond 32 bits must not wrap round onto a monitor.
        CornerCase{"no_overflow", record_at(INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX),
                   std::nullopt}),
    [](const testing::TestParamInfo<CornerCase>& info) { return std::string(info.param.name); });

TEST(ClampSize, KeepsBetweenMinimumAndWorkArea) {
  const Size minimum{820, 560};
  const Rect work{0, 30, 1920, 1050};
  struct {
    Size saved;
    std::optional<Rect> work_area;
    Size expected;
  } cases[] = {
      {{1000, 700}, work, {1000, 700}},
      {{5000, 4000}, work, {1920, 1050}},
      {{0, 0}, work, {820, 560}},
      {{100, 5000}, work, {820, 1050}},
      {{UINT32_MAX, UINT32_MAX}, std::nullopt, {UINT32_MAX, UINT32_MAX}},
      // A work area smaller than the minimum: the minimum wins.
      {{1000, 700}, Rect{0, 0, 640, 480}, {820, 560}},
  };
  for (const auto& c : cases) {
    Size got = clamp_size(c.saved, minimum, c.work_area);
    EXPECT_EQ(got, c.expected) << c.saved.width << "x" << c.saved.height;
  }
}

struct RestoreCase {
  const char* name;
  WindowRecord record;
  std::uint32_t flags;
  std::string failing;
  std::vector<std::string> calls;
};

class Restore : public testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, AppliesTheRecordInOrder) {
  const RestoreCase& c = GetParam();
  FakeWindow window;
  window.monitor_list = {kLeft, kRight};
  window.failing = c.failing;
  Status status = apply_record(window, c.record, c.flags);
  EXPECT_EQ(status.has_value(), c.failing.empty());
  EXPECT_EQ(window.calls, c.calls);
}

WindowRecord maximized_on_right() {
  WindowRecord record = record_at(1920, 30, 1000, 700);
  record.prev_x = 2100;
  record.prev_y = 200;
  record.maximized = true;
  return record;
}

WindowRecord hidden_undecorated_fullscreen() {
  WindowRecord record = record_at(10, 20, 1000, 700);
  record.visible = false;
  record.decorated = false;
  record.fullscreen = true;
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Restore,
    testing::Values(
        RestoreCase{"normal_on_second_monitor", record_at(2000, 100, 1200, 800), kAllFlags, "",
                    {"decorated 1", "move 2000,100", "size 1200x800", "fullscreen 0", "show"}},
        // Put back where it was before maximizing, then maximized.
        RestoreCase{"maximized_uses_prev", maximized_on_right(), kAllFlags, "",
                    {"decorated 1", "move 2100,200", "size 1000x700", "maximize", "fullscreen 0",
                     "show"}},
        // The screen is gone: size and state come back, the place is the desktop's.
        RestoreCase{"off_every_monitor", [] {
                      WindowRecord r = record_at(9000, 100, 1000, 700);
                      r.maximized = true;
                      return r;
                    }(),
                    kAllFlags, "",
                    {"decorated 1", "size 1000x700", "maximize", "fullscreen 0", "show"}},
        // Clamped to the right monitor's work area, or to the minimum.
        RestoreCase{"size_clamped_to_work_area", record_at(2000, 100, 9000, 9000), kAllFlags, "",
                    {"decorated 1", "move 2000,100", "size 2560x1410", "fullscreen 0", "show"}},
        RestoreCase{"size_raised_to_minimum", record_at(100, 100, 10, 0), kAllFlags, "",
                    {"decorated 1", "move 100,100", "size 820x560", "fullscreen 0", "show"}},
        // Off screen: clamped to the primary monitor's work area.
        RestoreCase{"off_screen_clamped_to_primary", record_at(-9000, 0, 3000, 3000), kAllFlags, "",
                    {"decorated 1", "size 1920x1050", "fullscreen 0", "show"}},
        RestoreCase{"hidden_undecorated_fullscreen", hidden_undecorated_fullscreen(), kAllFlags, "",
                    {"decorated 0", "move 10,20", "size 1000x700", "fullscreen 1"}},
        RestoreCase{"only_size_and_maximized", maximized_on_right(), kSize | kMaximized, "",
                    {"size 1000x700", "maximize"}},
        RestoreCase{"first_failure_ends_it", maximized_on_right(), kAllFlags, "size",
                    {"decorated 1", "move 2100,200"}}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

struct UpdateCase {
  const char* name;
  std::function<void(FakeWindow&)> arrange;
  WindowRecord expected;
  bool succeeds = true;
};

class UpdateRules : public testing::TestWithParam<UpdateCase> {};

// The record starts as a window at (100, 200), 1000x700, that moved there
// from (50, 60).
TEST_P(UpdateRules, TakeWhatTheWindowReports) {
  const UpdateCase& c = GetParam();
  WindowRecord record = record_at(100, 200, 1000, 700);
  record.prev_x = 50;
  record.prev_y = 60;
  FakeWindow window;
  window.visible = true;
  window.size = {1200, 800};
  window.position = {300, 400};
  c.arrange(window);
  EXPECT_EQ(update_from_window(record, window, kAllFlags).has_value(), c.succeeds);
  EXPECT_EQ(record, c.expected);
}

WindowRecord expect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                    std::function<void(WindowRecord&)> tweak = {}) {
  WindowRecord record = record_at(x, y, width, height);
  record.prev_x = 50;
  record.prev_y = 60;
  if (tweak) tweak(record);
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateRules,
    testing::Values(
        UpdateCase{"normal", [](FakeWindow&) {}, expect(300, 400, 1200, 800)},
        // The geometry to return to is the one from before.
        UpdateCase{"maximized", [](FakeWindow& w) { w.maximized = true; },
                   expect(100, 200, 1000, 700, [](WindowRecord& r) { r.maximized = true; })},
        UpdateCase{"minimized", [](FakeWindow& w) { w.minimized = true; },
                   expect(100, 200, 1000, 700)},
        UpdateCase{"fullscreen", [](FakeWindow& w) { w.fullscreen = true; },
                   expect(100, 200, 1000, 700, [](WindowRecord& r) { r.fullscreen = true; })},
        UpdateCase{"zero_width_not_taken", [](FakeWindow& w) { w.size = {0, 800}; },
                   expect(300, 400, 1000, 700)},
        UpdateCase{"flags_taken", [](FakeWindow& w) { w.decorated = false; w.visible = false; },
                   expect(300, 400, 1200, 800, [](WindowRecord& r) {
                     r.decorated = false;
                     r.visible = false;
                   })},
        // The first failing query ends the update; what came before stays.
        UpdateCase{"failing_size_query",
                   [](FakeWindow& w) {
                     w.failing = "inner_size";
                     w.decorated = false;
                   },
                   expect(100, 200, 1000, 700, [](WindowRecord& r) { r.decorated = false; }),
                   false},
        UpdateCase{"failing_first_query", [](FakeWindow& w) {
                     w.failing = "is_maximized";
                     w.decorated = false;
                   },
                   expect(100, 200, 1000, 700), false}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST(CurrentState, RecordsWhatTheWindowIsWithoutPrevious) {
  FakeWindow window;
  window.size = {1440, 900};
  window.position = {240, 150};
  window.visible = true;
  auto record = current_state(window, kAllFlags);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, record_at(240, 150, 1440, 900));
  window.failing = "outer_position";
  EXPECT_FALSE(current_state(window, kAllFlags));
}

// A day at the desk, one event at a time: what the record holds after each.
TEST(EventRules, MaximizeKeepsThePositionToReturnTo) {
  WindowRecord record = record_at(100, 100, 1440, 900);
  const WindowMode normal;
  const WindowMode maximized{.maximized = true};

  EXPECT_TRUE(record_move(record, {300, 200}, normal, kAllFlags));
  EXPECT_TRUE(record_resize(record, {1000, 700}, normal, kAllFlags));
  WindowRecord moved = record_at(300, 200, 1000, 700);
  moved.prev_x = 100;
  moved.prev_y = 100;
  EXPECT_EQ(record, moved);

  // Maximizing moves the frame to the corner and fills the screen.
  EXPECT_TRUE(record_move(record, {0, 0}, maximized, kAllFlags));
  EXPECT_FALSE(record_resize(record, {1920, 1170}, maximized, kAllFlags));
  // The window manager reports the same place again: prev must survive.
  EXPECT_FALSE(record_move(record, {0, 0}, maximized, kAllFlags));
  EXPECT_EQ(record.prev_x, 300);
  EXPECT_EQ(record.prev_y, 200);
  EXPECT_EQ(record.width, 1000u);

  // Minimized and full-screen windows report nothing worth keeping.
  EXPECT_FALSE(record_move(record, {-32000, -32000}, {.minimized = true}, kAllFlags));
  EXPECT_FALSE(record_resize(record, {10, 10}, {.minimized = true}, kAllFlags));
  EXPECT_FALSE(record_move(record, {1920, 0}, {.fullscreen = true}, kAllFlags));
  EXPECT_FALSE(record_resize(record, {2560, 1440}, {.fullscreen = true}, kAllFlags));
  // Nor does a zero size, or anything when the flag is not in force.
  EXPECT_FALSE(record_resize(record, {0, 700}, normal, kAllFlags));
  EXPECT_FALSE(record_resize(record, {900, 600}, normal, kAllFlags & ~kSize));
  EXPECT_FALSE(record_move(record, {5, 5}, normal, kAllFlags & ~kPosition));

  WindowRecord expected = record_at(0, 0, 1000, 700);
  expected.prev_x = 300;
  expected.prev_y = 200;
  EXPECT_EQ(record, expected);
  EXPECT_EQ(restore_position(expected), (Point{0, 0}));
  expected.maximized = true;
  EXPECT_EQ(restore_position(expected), (Point{300, 200}));
}

}  // namespace
}  // namespace tavrin::windowstate
