// Restore, update and event rules of the window-state record, over a fake
// window.
#include "windowstate/window_rules.h"

#include <gtest/gtest.h>

#include "fake_window.h"

namespace tavrin::windowstate {
namespace {

using testing_support::FakeWindow;

// Each monitor has its full bounds, then its work area, then whether it is primary; rectangles are
// x, y, width, height. The left monitor at the origin is primary, with 30 pixels taken off the
// bottom of its work area. The right monitor starts at x 1920, with 30 pixels taken off its top.
const Monitor kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, true};
const Monitor kRight{{1920, 0, 2560, 1440}, {1920, 30, 2560, 1410}, false};

// Only the geometry is set. The other members keep their defaults, so prev_x and prev_y are 0 and
// the record is visible and decorated.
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
  // An index into the monitor list passed to monitor_holding, or nullopt when no corner lies on
  // any monitor.
  std::optional<std::size_t> monitor;
};

class MonitorTest : public testing::TestWithParam<CornerCase> {};

TEST_P(MonitorTest, FindsTheFirstMonitorHoldingACorner) {
  const std::vector<Monitor> monitors{kLeft, kRight};
  EXPECT_EQ(monitor_holding(GetParam().record, monitors), GetParam().monitor);
}

// The right monitor spans x 1920 up to 4480, so x 4480 is already outside it while x 1920 is
// inside. In the straddling case, the window at x 1500 and 800 wide ends at 2300 on the right
// monitor, yet the answer is the left one.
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

// Each side is clamped on its own: 100x5000 becomes 820 wide from the minimum and 1050 high from
// the work area. With no work area only the minimum applies, so UINT32_MAX stays. In the last case
// the minimum takes precedence over the work-area cap.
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
  // A bit set choosing which parts of the record are applied; kAllFlags applies all of them.
  std::uint32_t flags;
  // The name of the fake window call made to fail; empty means no call fails.
  std::string failing;
  // The fake window's log of calls, expected in exactly this order.
  std::vector<std::string> calls;
};

class Restore : public testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, AppliesTheRecordInOrder) {
  const RestoreCase& c = GetParam();
  FakeWindow window;
  window.monitor_list = {kLeft, kRight};
  window.failing = c.failing;
  Status status = apply_record(window, c.record, c.flags);
  // The restore reports failure exactly when one of the calls was made to fail.
  EXPECT_EQ(status.has_value(), c.failing.empty());
  EXPECT_EQ(window.calls, c.calls);
}

// The stored position (1920, 30) is where the maximized frame sat. prev (2100, 200) is where the
// window stood before maximizing, and that is where the restore moves it.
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

// The calls go decoration, move, size, maximize, fullscreen, and show comes last. At (2000, 100)
// the right monitor holds the window, so 9000x9000 is cut to its work area of 2560x1410. At
// (-9000, 0) no monitor does, so no move is made and 3000x3000 is cut to the primary work area of
// 1920x1050. A hidden window gets no show call. When the size call fails it is not logged, and
// nothing after it runs.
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
                      // x 9000 lies to the right of both monitors, whose right edge is 4480, so no
                      // move is made.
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
  // Sets up the fake window before the update runs.
  std::function<void(FakeWindow&)> arrange;
  WindowRecord expected;
  // Whether update_from_window should report success.
  bool succeeds = true;
};

class UpdateRules : public testing::TestWithParam<UpdateCase> {};

// The record starts as a window at (100, 200), 1000x700, that moved there
// from (50, 60).
TEST_P(UpdateRules, TakeWhatTheWindowReports) {
  const UpdateCase& c = GetParam();
  // The fake window reports 1200x800 at (300, 400). A field that takes the window's values changes
  // to those, and one that keeps the old geometry stays at (100, 200), 1000x700.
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

// prev_x and prev_y stay at (50, 60) in every case below, because none of these updates changes
// the previous position.
WindowRecord expect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                    std::function<void(WindowRecord&)> tweak = {}) {
  WindowRecord record = record_at(x, y, width, height);
  record.prev_x = 50;
  record.prev_y = 60;
  if (tweak) tweak(record);
  return record;
}

// A maximized, minimized or fullscreen window keeps the old position and size, and only its state
// flags are taken. A size with width 0 is not taken at all, yet the position still is. When
// inner_size fails, the decoration read earlier is kept but the position is not. When is_maximized
// fails, nothing changes, not even the decoration.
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

// current_state builds a new record instead of updating one, so prev stays 0. A failing
// outer_position makes it return no record at all.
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

// Moves and resizes as a window manager reports them, one after another.
struct Event {
  bool move;  // else a resize
  // For a move, the window's x and y; for a resize, its width and height. Both are narrowed to the
  // record's types at the call.
  std::int64_t a, b;
  // The state the window manager reports with the event: maximized, minimized or fullscreen, all
  // off by default.
  WindowMode mode;
  std::uint32_t flags = kAllFlags;
};

struct EventCase {
  const char* name;
  WindowRecord start;
  std::vector<Event> events;
  WindowRecord expected;
};

class EventRules : public testing::TestWithParam<EventCase> {};

TEST_P(EventRules, KeepThePositionToReturnTo) {
  const EventCase& c = GetParam();
  WindowRecord record = c.start;
  // One flag for the whole sequence of events, passed to every move and starting from the record's
  // maximized state. The unmaximize_after_restore case depends on that starting value.
  bool maximized_position = record.maximized;
  for (const Event& e : c.events) {
    if (e.move)
      record_move(record, {static_cast<std::int32_t>(e.a), static_cast<std::int32_t>(e.b)}, e.mode,
                  e.flags, maximized_position);
    else
      record_resize(record, {static_cast<std::uint32_t>(e.a), static_cast<std::uint32_t>(e.b)},
                    e.mode, e.flags);
  }
  EXPECT_EQ(record, c.expected);
}

WindowRecord geometry(std::int32_t x, std::int32_t y, std::int32_t prev_x, std::int32_t prev_y,
                      std::uint32_t width = 1000, std::uint32_t height = 700,
                      bool maximized = false) {
  WindowRecord record = record_at(x, y, width, height);
  record.prev_x = prev_x;
  record.prev_y = prev_y;
  record.maximized = maximized;
  return record;
}

constexpr WindowMode kNormal{};
constexpr WindowMode kMax{.maximized = true};

// A normal move saves the old x and y as prev, so moving from (100, 100) to (300, 200) to (400,
// 250) leaves prev at (300, 200). The first maximized move saves the pre-maximize position in
// prev, and later maximized moves change only x and y. Maximized resizes change nothing. A record
// restored maximized keeps its prev through the maximized move, and the normal move after it saves
// (0, 0). Minimized and fullscreen events, zero sizes, and events with their flag off leave the
// record unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, EventRules,
    testing::Values(
        EventCase{"normal_moves_shift_prev", geometry(100, 100, 0, 0),
                  {{true, 300, 200, kNormal}, {false, 1100, 750, kNormal}, {true, 400, 250, kNormal}},
                  geometry(400, 250, 300, 200, 1100, 750)},
        // The frame goes to (-1, -1) with its border, then to (0, 0) without.
        EventCase{"maximize_in_steps", geometry(300, 200, 100, 100),
                  {{true, -1, -1, kMax}, {false, 1920, 1170, kMax}, {true, 0, 0, kMax}},
                  geometry(0, 0, 300, 200)},
        EventCase{"maximized_event_repeated", geometry(300, 200, 100, 100),
                  {{true, 0, 0, kMax}, {true, 0, 0, kMax}},
                  geometry(0, 0, 300, 200)},
        // Maximized where it stood: that place is the one to return to.
        EventCase{"maximized_in_place", geometry(0, 0, 50, 50), {{true, 0, 0, kMax}},
                  geometry(0, 0, 0, 0)},
        // Restored maximized, then un-maximized back to where it was.
        EventCase{"unmaximize_after_restore", geometry(0, 0, 300, 200, 1000, 700, true),
                  {{true, 0, 0, kMax}, {true, 300, 200, kNormal}},
                  geometry(300, 200, 0, 0, 1000, 700, true)},
        EventCase{"minimized_and_fullscreen_ignored", geometry(300, 200, 100, 100),
                  {{true, -32000, -32000, {.minimized = true}},
                   {false, 10, 10, {.minimized = true}},
                   {true, 1920, 0, {.fullscreen = true}},
                   {false, 2560, 1440, {.fullscreen = true}}},
                  geometry(300, 200, 100, 100)},
        EventCase{"zero_size_and_flags_off", geometry(300, 200, 100, 100),
                  {{false, 0, 700, kNormal},
                   {false, 900, 600, kNormal, kAllFlags & ~kSize},
                   {true, 5, 5, kNormal, kAllFlags & ~kPosition}},
                  geometry(300, 200, 100, 100)}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// A non-maximized record returns to its own x and y; a maximized one returns to prev_x and prev_y.
TEST(RestorePosition, MaximizedGoesBackToPrevious) {
  EXPECT_EQ(restore_position(geometry(0, 0, 300, 200)), (Point{0, 0}));
  EXPECT_EQ(restore_position(geometry(0, 0, 300, 200, 1000, 700, true)), (Point{300, 200}));
}

}  // namespace
}  // namespace tavrin::windowstate
