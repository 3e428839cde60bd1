// `window` and `webview`: what the page may ask about its window, and the
// two internal toggles. Every command here is a cheap GTK query or toggle and
// runs on the main thread as it arrives.
#include <gtk/gtk.h>

#include <cmath>

#include "base/gobject_ptr.h"
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"
#include "shell/window.h"

namespace tavrin::shell {

namespace {

// Answer to internal_toggle_devtools, whose handler never tries to open an inspector.
constexpr std::string_view kNoDevtools = "developer tools are disabled in this program";
// Returned by the position and frame queries that need the top-level's GdkWindow; GTK has none
// until the window is realized.
constexpr std::string_view kNoSurface = "the window is not on screen yet";

using Args = const nlohmann::json&;
using Context = const CommandContext&;
using WindowQuery = std::function<CommandResult(Window&)>;

// The integer scale turns logical pixels into physical ones, rounded to the nearest integer: 800
// by 600 at scale 2 gives 1600 by 1200.
nlohmann::json physical_size(double width, double height, int scale) {
  return {{"width", std::lround(width * scale)}, {"height", std::lround(height * scale)}};
}

nlohmann::json physical_position(double x, double y, int scale) {
  return {{"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}};
}

// A null monitor becomes JSON null, so primary_monitor answers null when GDK names no primary one.
// Geometry and work area are scaled by that monitor's own factor, not the window's. The name is
// GDK's model string, or null when there is none.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  return {
      {"name", model != nullptr ? nlohmann::json(model) : nlohmann::json(nullptr)},
      {"size", physical_size(geometry.width, geometry.height, scale)},
      {"position", physical_position(geometry.x, geometry.y, scale)},
      {"workArea",
       {{"size", physical_size(work_area.width, work_area.height, scale)},
        {"position", physical_position(work_area.x, work_area.y, scale)}}},
      {"scaleFactor", scale},
  };
}

// With no GdkWindow yet, this reports an empty state, so the state_flag commands answer false
// instead of failing.
GdkWindowState surface_state(Window& window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  return surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState(0);
}

// Each window holds one web view, under the window's label.
std::vector<std::string> window_labels(const App& app) {
  // Labels come in the order the application lists its windows.
  std::vector<std::string> labels;
  for (Window* window : app.windows()) labels.push_back(window->label());
  return labels;
}

// GTK's integer scale of the top-level. Window geometry is converted with this, while monitor data
// uses each monitor's own scale.
int scale_of(Window& window) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk_window()));
}

// Runs `query` against the window the command is about.
CommandEntry on_window(WindowQuery query) {
  // The label comes from target_label, which uses the arguments and the calling context. A missing
  // window, or one without a GtkWindow, fails with its label. on_main makes the query run on the
  // main thread.
  return on_main([query = std::move(query)](App& app, Args args, Context context) -> CommandResult {
    auto label = TAVRIN_TRY(target_label(args, context));
    Window* window = app.find_window(label);
    if (window == nullptr || window->gtk_window() == nullptr)
      return fail("window `" + label + "` not found");
    return query(*window);
  });
}

// Tests one bit of the GdkWindow state, e.g. GDK_WINDOW_STATE_ICONIFIED for is_minimized.
CommandEntry state_flag(GdkWindowState flag) {
  return on_window(
      [flag](Window& window) -> CommandResult { return (surface_state(window) & flag) != 0; });
}

// Hands `query` GDK's default display and the arguments, and fails when there is no display at
// all.
CommandEntry on_display(std::function<CommandResult(GdkDisplay*, Args)> query) {
  return on_main([query = std::move(query)](App&, Args args, Context) -> CommandResult {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return fail("no display");
    return query(display, args);
  });
}

// The frame extents include the decorations and give the frame's position on screen. They are
// logical pixels, scaled by the window's factor. `size` picks width and height, otherwise x and y.
CommandResult outer_geometry(Window& window, bool size) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  if (surface == nullptr) return fail(std::string(kNoSurface));
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  int scale = scale_of(window);
  return size ? physical_size(frame.width, frame.height, scale)
              : physical_position(frame.x, frame.y, scale);
}

// Dark when GTK's prefer-dark setting is on or the theme name ends in "-dark" or ":dark".
// "Adwaita-dark" gives dark and "Adwaita" gives light. Without GTK settings it answers light.
std::string theme_name() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return "light";
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &raw_name, nullptr);
  // Takes ownership of the string copy that g_object_get returned, so it is freed on every return
  // path.
  GCharPtr name(raw_name);
  std::string_view theme = name != nullptr ? name.get() : "";
  bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
  return dark ? "dark" : "light";
}

// The pointer's position is in logical screen coordinates. It is scaled by the factor of the
// monitor under it, or by 1 when GDK finds no monitor there.
CommandResult cursor_position(GdkDisplay* display, Args) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer device");
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  return physical_position(x, y, monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1);
}

// Each monitor's logical rectangle is scaled to physical pixels and tested with the left and top
// edges included and the right and bottom edges excluded. A monitor at x 1920, width 1920 and
// scale 2 covers physical x from 3840 up to 7680. Monitors are checked in GDK's index order, and
// the first match wins.
CommandResult monitor_from_point(GdkDisplay* display, Args args) {
  auto x = TAVRIN_TRY(number_arg(args, "x"));
  auto y = TAVRIN_TRY(number_arg(args, "y"));
  // The point is in physical pixels; monitors report logical geometry.
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    if (x >= double(g.x) * scale && x < double(g.x + g.width) * scale && y >= double(g.y) * scale &&
        y < double(g.y + g.height) * scale)
      return monitor_json(monitor);
  }
  // A point outside every monitor answers JSON null rather than an error.
  return nullptr;
}

}  // namespace

// Every entry is built with on_main, on_window or on_display, so each command of this group
// answers on the main thread.
std::unique_ptr<CommandGroup> make_window_group() {
  CommandTable handlers{
      // Mobile notions that a desktop window does not have.
      {"activity_name",
       on_main([](App&, Args, Context) -> CommandResult {
         return fail("activity_name is only available on Android");
       })},
      {"scene_identifier",
       on_main([](App&, Args, Context) -> CommandResult {
         return fail("scene_identifier is only available on iOS");
       })},
      {"get_all_windows",
       on_main([](App& app, Args, Context) -> CommandResult { return window_labels(app); })},
      {"title", on_window([](Window& window) -> CommandResult {
         const char* title = gtk_window_get_title(window.gtk_window());
         return std::string(title != nullptr ? title : "");
       })},
      {"scale_factor", on_window([](Window& window) -> CommandResult {
         // The integer factor is sent as a JSON number, so a scale of 2 is answered as 2.0.
         return static_cast<double>(scale_of(window));
       })},
      {"inner_size", on_window([](Window& window) -> CommandResult {
         int width = 0, height = 0;
         // This needs no GdkWindow, so it answers even before the window is realized.
         gtk_window_get_size(window.gtk_window(), &width, &height);
         return physical_size(width, height, scale_of(window));
       })},
      {"inner_position", on_window([](Window& window) -> CommandResult {
         GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
         if (surface == nullptr) return fail(std::string(kNoSurface));
         int x = 0, y = 0;
         // The origin is the surface's position in root-window coordinates, scaled by the window's
         // factor.
         gdk_window_get_origin(surface, &x, &y);
         return physical_position(x, y, scale_of(window));
       })},
      {"outer_size", on_window([](Window& window) { return outer_geometry(window, true); })},
      {"outer_position", on_window([](Window& window) { return outer_geometry(window, false); })},
      {"is_fullscreen", state_flag(GDK_WINDOW_STATE_FULLSCREEN)},
      {"is_minimized", state_flag(GDK_WINDOW_STATE_ICONIFIED)},
      {"is_always_on_top", state_flag(GDK_WINDOW_STATE_ABOVE)},
      {"is_maximized", on_window([](Window& window) -> CommandResult {
         return gtk_window_is_maximized(window.gtk_window()) != FALSE;
       })},
      {"is_focused", on_window([](Window& window) -> CommandResult {
         return gtk_window_is_active(window.gtk_window()) != FALSE;
       })},
      {"is_decorated", on_window([](Window& window) -> CommandResult {
         return gtk_window_get_decorated(window.gtk_window()) != FALSE;
       })},
      {"is_resizable", on_window([](Window& window) -> CommandResult {
         return gtk_window_get_resizable(window.gtk_window()) != FALSE;
       })},
      // GTK maximizes only resizable windows.
      {"is_maximizable", on_window([](Window& window) -> CommandResult {
         return gtk_window_get_resizable(window.gtk_window()) != FALSE;
       })},
      // A normal GTK top-level can always be minimized.
      {"is_minimizable", on_window([](Window&) -> CommandResult { return true; })},
      {"is_closable", on_window([](Window& window) -> CommandResult {
         return gtk_window_get_deletable(window.gtk_window()) != FALSE;
       })},
      {"is_visible", on_window([](Window& window) -> CommandResult {
         return gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())) != FALSE;
       })},
      {"is_enabled", on_window([](Window& window) -> CommandResult {
         return gtk_widget_get_sensitive(GTK_WIDGET(window.gtk_window())) != FALSE;
       })},
      {"theme", on_window([](Window&) -> CommandResult { return theme_name(); })},
      {"internal_toggle_maximize", on_window([](Window& window) -> CommandResult {
         GtkWindow* gtk = window.gtk_window();
         // A window that cannot be resized is left as it is, which matches is_maximizable
         // answering false for it.
         if (!gtk_window_get_resizable(gtk)) return nullptr;
         if (gtk_window_is_maximized(gtk))
           gtk_window_unmaximize(gtk);
         else
           gtk_window_maximize(gtk);
         return nullptr;
       })},
      {"current_monitor", on_window([](Window& window) -> CommandResult {
         GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
         // Answers null before the window is realized, where the frame queries fail instead.
         if (surface == nullptr) return nullptr;
         return monitor_json(
             gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface));
       })},
      {"primary_monitor", on_display([](GdkDisplay* display, Args) -> CommandResult {
         return monitor_json(gdk_display_get_primary_monitor(display));
       })},
      {"available_monitors", on_display([](GdkDisplay* display, Args) -> CommandResult {
         // One entry per GDK monitor, in index order; an entry is null where GDK gives no monitor
         // for an index.
         nlohmann::json list = nlohmann::json::array();
         for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
           list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         return list;
       })},
      {"cursor_position", on_display(cursor_position)},
      {"monitor_from_point", on_display(monitor_from_point)},
  };
  // The group's name is the one pages use to address these commands.
  return std::make_unique<TableCommandGroup>("window", std::move(handlers));
}

std::unique_ptr<CommandGroup> make_webview_group() {
  CommandTable handlers{
      {"get_all_webviews",
       on_main([](App& app, Args, Context) -> CommandResult {
         // Each window holds one web view under the window's own label, so both fields carry the
         // same string.
         nlohmann::json list = nlohmann::json::array();
         for (const std::string& label : window_labels(app))
           list.push_back({{"label", label}, {"windowLabel", label}});
         return list;
       })},
      {"webview_size", on_window([](Window& window) -> CommandResult {
         GtkAllocation area;
         // The web view's allocation is in logical pixels, relative to its parent, the top-level
         // it fills.
         gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &area);
         return physical_size(area.width, area.height, scale_of(window));
       })},
      {"webview_position", on_window([](Window& window) -> CommandResult {
         GtkAllocation area;
         gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &area);
         return physical_position(area.x, area.y, scale_of(window));
       })},
      // The inspector is never enabled, so there is nothing to toggle.
      {"internal_toggle_devtools",
       on_main([](App&, Args, Context) -> CommandResult { return fail(std::string(kNoDevtools)); })},
  };
  return std::make_unique<TableCommandGroup>("webview", std::move(handlers));
}

}  // namespace tavrin::shell
