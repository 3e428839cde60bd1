// The rules that keep a window's record: restoring a record onto a window,
// following its moves and resizes, and the update at close and at save.
// They see the window only through the small interfaces below, so they run
// without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "windowstate/window_record.h"

namespace tavrin::windowstate {

// Physical pixels throughout.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// 64-bit so that x + width of any stored record cannot overflow.
struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Left and top edges inside, right and bottom edges outside.
  bool contains(std::int64_t px, std::int64_t py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

struct Monitor {
  Rect bounds;
  Rect work_area;  // without panels and docks
  bool primary = false;
};

// What a window's state is made of, as the rules ask for it. Each answer may
// fail (the window is not realised yet, say).
class WindowQueries {
 public:
  virtual ~WindowQueries() = default;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<Size> inner_size() = 0;
  virtual Result<Point> outer_position() = 0;
};

// A window that a record can be restored onto.
class WindowControls : public WindowQueries {
 public:
  virtual Status set_decorated(bool decorated) = 0;
  virtual Status set_outer_position(Point position) = 0;
  virtual Status set_inner_size(Size size) = 0;
  virtual Status maximize() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status show_and_focus() = 0;
  // In the desktop's order.
  virtual std::vector<Monitor> monitors() = 0;
  virtual Size minimum_inner_size() = 0;
};

// What the window was doing when it reported a move or a resize.
struct WindowMode {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
};

// The first monitor that holds one of the four corners of the saved
// rectangle (x, y, x + width, y + height); nothing when none does.
std::optional<std::size_t> monitor_holding(const WindowRecord& record,
                                           std::span<const Monitor> monitors);

// Where a restore puts the frame: a maximized window goes back to where it
// was before maximizing, so that un-maximizing returns there.
Point restore_position(const WindowRecord& record);

// The saved size, no larger than the work area and no smaller than the
// window's minimum (the minimum wins on a work area smaller than it).
Size clamp_size(Size saved, Size minimum, const std::optional<Rect>& work_area);

// Restores `record` onto the window with the parts that `flags` selects. The
// first failing window operation ends the restore.
Status apply_record(WindowControls& window, const WindowRecord& record, std::uint32_t flags);

// The window's present state as a record (prev_x/prev_y 0), for a window
// with nothing saved.
Result<WindowRecord> current_state(WindowQueries& window, std::uint32_t flags);

// Update rules at close request and at save: takes what the window reports.
// Size and position only of a window that is neither maximized, minimized
// nor full screen (their geometry is not the one to return to); a zero size
// never. The first failing query ends the update; what was written stays.
Status update_from_window(WindowRecord& record, WindowQueries& window, std::uint32_t flags);

// A resize event. Returns whether the record changed.
bool record_resize(WindowRecord& record, Size size, WindowMode mode, std::uint32_t flags);

// A move event: the old x/y become prev_x/prev_y, the new position x/y. So
// that prev_x/prev_y keep the position to return to from a maximized
// window, they shift only when the position really changes or the window has
// just been maximized, and not for moves of a window that stays maximized
// (window managers move a maximizing frame in steps). `maximized_position`
// says whether the record's x/y came from a maximized window; the rule keeps
// it up to date. Returns whether the record changed.
bool record_move(WindowRecord& record, Point position, WindowMode mode, std::uint32_t flags,
                 bool& maximized_position);

}  // namespace tavrin::windowstate
