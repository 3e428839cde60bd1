// GTK side of the window-state rules: queries and changes of a top-level,
// converted between GTK's logical pixels and the record's physical ones.
#include "plugins/gtk_window_controls.h"

#include <algorithm>

namespace tavrin::windowstate {

namespace {

// A window not yet realized has no GdkWindow and reports an empty state.
GdkWindowState gdk_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Multiplies in 64-bit so large coordinates cannot overflow. Example: a 1920x1080 logical area at
// scale 2 gives 3840x2160.
Rect physical(const GdkRectangle& logical, int scale) {
  return {std::int64_t{logical.x} * scale, std::int64_t{logical.y} * scale,
          std::int64_t{logical.width} * scale, std::int64_t{logical.height} * scale};
}

}  // namespace

// A factor below 1 becomes 1, so the divisions by it cannot divide by zero.
int GtkWindowControls::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

// Each query and change returning a Result or Status starts with this check.
Status GtkWindowControls::usable() const {
  if (window_ == nullptr || !GTK_IS_WINDOW(window_)) return fail("the window is gone");
  return {};
}

WindowMode GtkWindowControls::mode() const {
  GdkWindowState state = gdk_state(window_);
  return {.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
          .minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0,
          .fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0};
}

Result<bool> GtkWindowControls::is_maximized() {
  TAVRIN_TRY(usable());
  // Maximization is asked of GTK directly rather than read from mode().
  return gtk_window_is_maximized(window_) != FALSE;
}

Result<bool> GtkWindowControls::is_minimized() {
  TAVRIN_TRY(usable());
  return mode().minimized;
}

Result<bool> GtkWindowControls::is_fullscreen() {
  TAVRIN_TRY(usable());
  return mode().fullscreen;
}

Result<bool> GtkWindowControls::is_decorated() {
  TAVRIN_TRY(usable());
  return gtk_window_get_decorated(window_) != FALSE;
}

Result<bool> GtkWindowControls::is_visible() {
  TAVRIN_TRY(usable());
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

Result<Size> GtkWindowControls::inner_size() {
  TAVRIN_TRY(usable());
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  // Negative sizes become 0 before scaling. Example: 800x600 at scale 2 reports 1600x1200.
  const int factor = scale();
  return Size{static_cast<std::uint32_t>(std::max(width, 0) * factor),
              static_cast<std::uint32_t>(std::max(height, 0) * factor)};
}

Result<Point> GtkWindowControls::outer_position() {
  TAVRIN_TRY(usable());
  // The frame's top-left corner (the default north-west gravity).
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int factor = scale();
  return Point{x * factor, y * factor};
}

Status GtkWindowControls::set_decorated(bool decorated) {
  TAVRIN_TRY(usable());
  gtk_window_set_decorated(window_, decorated);
  return {};
}

Status GtkWindowControls::set_outer_position(Point position) {
  TAVRIN_TRY(usable());
  const int factor = scale();
  // Division truncates, so odd physical coordinates lose a pixel: x 101 at scale 2 moves to
  // logical 50, physical 100.
  gtk_window_move(window_, position.x / factor, position.y / factor);
  return {};
}

Status GtkWindowControls::set_inner_size(Size size) {
  TAVRIN_TRY(usable());
  const std::uint32_t factor = static_cast<std::uint32_t>(scale());
  // GTK takes ints; the clamp has already kept the size to a work area.
  auto logical = [&](std::uint32_t value) {
    // Example: a width of 3001 at scale 2 becomes 1500. A width of 1 divides to 0 and is raised to
    // 1, and the upper bound 1 << 20 keeps the value inside int.
    return static_cast<int>(std::clamp<std::uint32_t>(value / factor, 1, 1u << 20));
  };
  gtk_window_resize(window_, logical(size.width), logical(size.height));
  return {};
}

Status GtkWindowControls::maximize() {
  TAVRIN_TRY(usable());
  gtk_window_maximize(window_);
  return {};
}

Status GtkWindowControls::set_fullscreen(bool fullscreen) {
  TAVRIN_TRY(usable());
  if (fullscreen)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
  return {};
}

Status GtkWindowControls::show_and_focus() {
  TAVRIN_TRY(usable());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // show_all first, because present acts on the window as shown.
  gtk_window_present(window_);
  return {};
}

// Each monitor's bounds and work area use that monitor's own scale, not the window's.
std::vector<Monitor> GtkWindowControls::monitors() {
  std::vector<Monitor> found;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // Without a display the list is empty.
  if (display == nullptr) return found;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle bounds{};
    GdkRectangle work_area{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work_area);
    const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    found.push_back({physical(bounds, factor), physical(work_area, factor),
                     gdk_monitor_is_primary(monitor) != FALSE});
  }
  return found;
}

Size GtkWindowControls::minimum_inner_size() {
  // The minimum is the size request of the content, which fills the window.
  int width = 0;
  int height = 0;
  // An unset size request reads as -1, which std::max turns into 0, as it does a missing child.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_)))
    gtk_widget_get_size_request(child, &width, &height);
  const int factor = scale();
  return {static_cast<std::uint32_t>(std::max(width, 0) * factor),
          static_cast<std::uint32_t>(std::max(height, 0) * factor)};
}

}  // namespace tavrin::windowstate
