// Restore, event and update rules of the window-state record.
#include "windowstate/window_rules.h"

#include <algorithm>

namespace tavrin::windowstate {

// The window counts as held when any of its four corners lies in a monitor's bounds, and the first
// such monitor in the list wins.
std::optional<std::size_t> monitor_holding(const WindowRecord& record,
                                           std::span<const Monitor> monitors) {
  const std::int64_t left = record.x;
  const std::int64_t top = record.y;
  // Edges are computed in 64 bits: x = 2147483000 plus width 2000 would overflow int32.
  const std::int64_t right = left + record.width;
  const std::int64_t bottom = top + record.height;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& bounds = monitors[i].bounds;
    if (bounds.contains(left, top) || bounds.contains(right, top) ||
        bounds.contains(left, bottom) || bounds.contains(right, bottom))
      return i;
  }
  return std::nullopt;
}

Point restore_position(const WindowRecord& record) {
  // A maximized window returns to prev_x/prev_y, which record_move set before the maximize move.
  if (record.maximized) return {record.prev_x, record.prev_y};
  return {record.x, record.y};
}

// The size is first capped to the work area, with a negative dimension taken as 0, then raised to
// the minimum, so the minimum wins. For example, saved 2500x1400 with work area 1920x1040 and
// minimum 800x600 gives 1920x1040, while a 640-wide work area still gives a width of 800.
Size clamp_size(Size saved, Size minimum, const std::optional<Rect>& work_area) {
  std::uint64_t width = saved.width;
  std::uint64_t height = saved.height;
  if (work_area) {
    width = std::min<std::uint64_t>(width, static_cast<std::uint64_t>(std::max<std::int64_t>(work_area->width, 0)));
    height = std::min<std::uint64_t>(height, static_cast<std::uint64_t>(std::max<std::int64_t>(work_area->height, 0)));
  }
  width = std::max<std::uint64_t>(width, minimum.width);
  height = std::max<std::uint64_t>(height, minimum.height);
  // Both results are at most a uint32 input, so the casts back cannot truncate.
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

namespace {

// The work area a restored size must fit: that of the monitor the window
// lands on, or, when its place is left to the desktop, the primary one's.
std::optional<Rect> landing_work_area(std::span<const Monitor> monitors,
                                      std::optional<std::size_t> landing) {
  // Fallback order: the landing monitor, then the primary, then the first listed; nothing when no
  // monitor is reported.
  if (landing) return monitors[*landing].work_area;
  for (const Monitor& monitor : monitors)
    if (monitor.primary) return monitor.work_area;
  if (!monitors.empty()) return monitors.front().work_area;
  return std::nullopt;
}

}  // namespace

Status apply_record(WindowControls& window, const WindowRecord& record, std::uint32_t flags) {
  if (flags & kDecorations) TAVRIN_TRY(window.set_decorated(record.decorated));
  std::vector<Monitor> monitors;
  std::optional<std::size_t> landing;
  // Monitors are queried only when position or size is restored, because only those steps use
  // them.
  if (flags & (kPosition | kSize)) {
    monitors = window.monitors();
    landing = monitor_holding(record, monitors);
  }
  // Off every monitor, the position is not applied: placement is left to the desktop, and the size
  // fits the primary work area.
  if ((flags & kPosition) && landing) TAVRIN_TRY(window.set_outer_position(restore_position(record)));
  if (flags & kSize) {
    Size size = clamp_size({record.width, record.height}, window.minimum_inner_size(),
                           landing_work_area(monitors, landing));
    TAVRIN_TRY(window.set_inner_size(size));
  }
  // Maximize and show only switch on; a false record neither unmaximizes nor hides the window.
  if ((flags & kMaximized) && record.maximized) TAVRIN_TRY(window.maximize());
  if (flags & kFullscreen) TAVRIN_TRY(window.set_fullscreen(record.fullscreen));
  if ((flags & kVisible) && record.visible) TAVRIN_TRY(window.show_and_focus());
  return {};
}

// Parts outside flags keep WindowRecord's defaults, such as visible true, whatever the window's
// real state.
Result<WindowRecord> current_state(WindowQueries& window, std::uint32_t flags) {
  WindowRecord record;
  if (flags & kSize) {
    Size size = TAVRIN_TRY(window.inner_size());
    record.width = size.width;
    record.height = size.height;
  }
  if (flags & kPosition) {
    Point position = TAVRIN_TRY(window.outer_position());
    record.x = position.x;
    record.y = position.y;
  }
  if (flags & kMaximized) record.maximized = TAVRIN_TRY(window.is_maximized());
  if (flags & kVisible) record.visible = TAVRIN_TRY(window.is_visible());
  if (flags & kDecorations) record.decorated = TAVRIN_TRY(window.is_decorated());
  if (flags & kFullscreen) record.fullscreen = TAVRIN_TRY(window.is_fullscreen());
  return record;
}

Status update_from_window(WindowRecord& record, WindowQueries& window, std::uint32_t flags) {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  // Each mode is queried when it is recorded itself or when it decides whether size or position
  // may be taken.
  if (flags & (kSize | kPosition | kMaximized)) maximized = TAVRIN_TRY(window.is_maximized());
  if (flags & (kSize | kPosition)) minimized = TAVRIN_TRY(window.is_minimized());
  if (flags & (kSize | kPosition | kFullscreen)) fullscreen = TAVRIN_TRY(window.is_fullscreen());
  if (flags & kMaximized) record.maximized = maximized;
  if (flags & kFullscreen) record.fullscreen = fullscreen;
  if (flags & kDecorations) record.decorated = TAVRIN_TRY(window.is_decorated());
  if (flags & kVisible) record.visible = TAVRIN_TRY(window.is_visible());
  // Size and position are taken only in the normal state, so a maximized, minimized or fullscreen
  // geometry never overwrites the one to restore.
  const bool normal = !maximized && !minimized && !fullscreen;
  if ((flags & kSize) && normal) {
    Size size = TAVRIN_TRY(window.inner_size());
    // A zero dimension leaves the stored size as it was.
    if (size.width > 0 && size.height > 0) {
      record.width = size.width;
      record.height = size.height;
    }
  }
  if ((flags & kPosition) && normal) {
    Point position = TAVRIN_TRY(window.outer_position());
    record.x = position.x;
    record.y = position.y;
  }
  return {};
}

bool record_resize(WindowRecord& record, Size size, WindowMode mode, std::uint32_t flags) {
  if (!(flags & kSize) || mode.maximized || mode.minimized || mode.fullscreen) return false;
  if (size.width == 0 || size.height == 0) return false;
  // The result is true only when the record changed, so an unchanged size reports nothing to save.
  if (record.width == size.width && record.height == size.height) return false;
  record.width = size.width;
  record.height = size.height;
  return true;
}

bool record_move(WindowRecord& record, Point position, WindowMode mode, std::uint32_t flags,
                 bool& maximized_position) {
  // A maximized window's move is recorded: that is how prev_x/prev_y come
  // to hold the position from before maximizing.
  if (!(flags & kPosition) || mode.minimized || mode.fullscreen) return false;
  // maximized_position tells whether the stored x/y already came from a maximized window. For
  // example, at (100,50) a maximize move to (0,0) sets prev to (100,50), x/y to (0,0), and
  // maximized_position to true.
  const bool just_maximized = mode.maximized && !maximized_position;
  const bool moved = record.x != position.x || record.y != position.y;
  if (!moved && !just_maximized) return false;
  // Later maximized moves leave prev_x/prev_y alone, so the position from before maximizing
  // survives them.
  if (!(mode.maximized && maximized_position)) {
    record.prev_x = record.x;
    record.prev_y = record.y;
  }
  record.x = position.x;
  record.y = position.y;
  maximized_position = mode.maximized;
  return true;
}

}  // namespace tavrin::windowstate
