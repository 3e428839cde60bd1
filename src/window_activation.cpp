#include "src/window_activation.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "config/app_config.h"
#include "shell/app.h"
#include "shell/window.h"

// Last: Xlib's macros (Status, None, ...) must not reach our own headers.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace tavrin::app {

namespace {

DisplayKind kind_of(GdkDisplay* display) {
  if (display == nullptr) return DisplayKind::kOther;
  if (GDK_IS_WAYLAND_DISPLAY(display)) return DisplayKind::kWayland;
  if (GDK_IS_X11_DISPLAY(display)) return DisplayKind::kX11;
  return DisplayKind::kOther;
}

// Ends the launcher's startup sequence without a window to show (X11: the
// "remove" message). A Wayland token that is not used simply expires.
void complete_startup(GdkDisplay* display, const std::optional<std::string>& id) {
  if (id && kind_of(display) == DisplayKind::kX11)
    gdk_display_notify_startup_complete(display, id->c_str());
}

void present(GtkWindow* window, GdkDisplay* display, const std::optional<std::string>& id) {
  if (id && kind_of(display) == DisplayKind::kX11) {
    // Sets _NET_STARTUP_ID and the user time from the id's _TIME part, and
    // completes the sequence, as the window is mapped.
    gtk_window_set_startup_id(window, id->c_str());
  } else if (id && kind_of(display) == DisplayKind::kWayland) {
    // The next focus request activates the surface with this token
    // (xdg_activation_v1.activate) instead of asking for one of its own.
    gdk_wayland_display_set_startup_notification_id(display, id->c_str());
  }
  // GDK_CURRENT_TIME: on X11 the user time just taken from the id.
  gtk_window_present_with_time(window, GDK_CURRENT_TIME);
}

}  // namespace

void use_launch_activation_for_first_window(const LaunchActivation& activation) {
  GdkDisplay* display = gdk_display_get_default();
  if (kind_of(display) != DisplayKind::kWayland) return;
  if (auto token = activation_id_for(activation, DisplayKind::kWayland))
    gdk_wayland_display_set_startup_notification_id(display, token->c_str());
}

void bring_main_window_forward(shell::AppHandle app, LaunchActivation activation) {
  app.post([](shell::App& running) {
    if (auto* window = running.find_window(config::kMainWindowLabel))
      gtk_window_deiconify(window->gtk_window());
  });
  app.post([](shell::App& running) {
    if (auto* window = running.find_window(config::kMainWindowLabel))
      gtk_widget_show(GTK_WIDGET(window->gtk_window()));
  });
  app.post([activation = std::move(activation)](shell::App& running) {
    GdkDisplay* display = gdk_display_get_default();
    std::optional<std::string> id = activation_id_for(activation, kind_of(display));
    auto* window = running.find_window(config::kMainWindowLabel);
    if (window == nullptr) return complete_startup(display, id);
    GtkWidget* widget = GTK_WIDGET(window->gtk_window());
    GdkWindow* gdk = gtk_widget_get_window(widget);
    bool minimized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    if (minimized || !gtk_widget_get_visible(widget)) return complete_startup(display, id);
    present(window->gtk_window(), display, id);
  });
}

}  // namespace tavrin::app
