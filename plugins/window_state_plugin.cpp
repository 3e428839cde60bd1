// GTK wiring of the window-state store: restore on window ready, the
// window's configure/state events and close request, and the save at exit.
#include "plugins/window_state_plugin.h"

#include <cstdlib>

#include "plugin_scripts.h"
#include "plugins/gtk_window_controls.h"
#include "shell/app.h"
#include "shell/window.h"
#include "windowstate/state_file.h"

namespace tavrin::windowstate {

struct WindowStatePlugin::Followed {
  WindowStateStore* store;
  std::string label;
  GtkWindow* window;
  guint pending = 0;  // timeout that reads the settled geometry
};

namespace {

using Followed = WindowStatePlugin::Followed;

gboolean take_geometry(gpointer data) {
  auto* followed = static_cast<Followed*>(data);
  followed->pending = 0;
  GtkWindowControls controls(followed->window);
  WindowMode mode = controls.mode();
  if (auto size = controls.inner_size()) followed->store->window_resized(followed->label, *size, mode);
  if (auto position = controls.outer_position())
    followed->store->window_moved(followed->label, *position, mode);
  return G_SOURCE_REMOVE;
}

// A maximize arrives as several configures and a state change, in any order:
// the geometry is read once the window manager has been quiet for a moment,
// so a maximized size or a half-way position is never taken for the normal
// one. A close or the exit takes what is pending at once.
constexpr guint kSettleMilliseconds = 100;

void take_geometry_soon(Followed* followed) {
  if (followed->pending != 0) g_source_remove(followed->pending);
  followed->pending = g_timeout_add(kSettleMilliseconds, take_geometry, followed);
}

// The move or resize not yet taken comes before a close or the exit, so that
// prev_x/prev_y still see it.
void take_pending_geometry(Followed* followed) {
  if (followed->pending == 0) return;
  g_source_remove(followed->pending);
  take_geometry(followed);
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  take_geometry_soon(static_cast<Followed*>(data));
  return FALSE;
}

gboolean on_state_changed(GtkWidget*, GdkEventWindowState*, gpointer data) {
  take_geometry_soon(static_cast<Followed*>(data));
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* followed = static_cast<Followed*>(data);
  take_pending_geometry(followed);
  GtkWindowControls controls(followed->window);
  followed->store->update_from(followed->label, controls);
  return FALSE;  // the window closes as usual
}

}  // namespace

WindowStatePlugin::WindowStatePlugin() = default;

WindowStatePlugin::~WindowStatePlugin() {
  for (auto& [label, followed] : followed_) {
    if (followed->pending != 0) g_source_remove(followed->pending);
    g_signal_handlers_disconnect_by_data(followed->window, followed.get());
  }
}

Status WindowStatePlugin::initialize(shell::App& app) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') home = g_get_home_dir();
  directory_ = config_directory(std::getenv("XDG_CONFIG_HOME"), home, app.config().identifier);
  // A missing or broken file starts an empty table; the save replaces it.
  StateTable table;
  if (directory_) {
    if (auto loaded = load_state_file(*directory_ + "/" + std::string(kStateFileName)))
      table = std::move(*loaded);
  }
  store_.emplace(std::move(table));
  return {};
}

void WindowStatePlugin::on_window_ready(shell::Window& window) {
  GtkWindow* gtk_window = window.gtk_window();
  if (!store_ || gtk_window == nullptr || followed_.contains(window.label())) return;
  GtkWindowControls controls(gtk_window);
  store_->window_ready(window.label(), controls);

  auto followed = std::make_unique<Followed>(Followed{&*store_, window.label(), gtk_window});
  g_signal_connect(gtk_window, "configure-event", G_CALLBACK(on_configure), followed.get());
  g_signal_connect(gtk_window, "window-state-event", G_CALLBACK(on_state_changed), followed.get());
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), followed.get());
  followed_.emplace(window.label(), std::move(followed));
}

void WindowStatePlugin::on_window_destroyed(shell::Window& window) {
  auto it = followed_.find(window.label());
  if (it == followed_.end()) return;
  Followed& followed = *it->second;
  if (followed.pending != 0) g_source_remove(followed.pending);
  g_signal_handlers_disconnect_by_data(followed.window, &followed);
  followed_.erase(it);
}

void WindowStatePlugin::on_exit(shell::App& app) {
  if (!store_) return;
  // Windows still open (an exit asked for while they were on screen) give
  // their state as at a close request.
  for (shell::Window* window : app.windows()) {
    if (window->gtk_window() == nullptr) continue;
    if (auto it = followed_.find(window->label()); it != followed_.end())
      take_pending_geometry(it->second.get());
    GtkWindowControls controls(window->gtk_window());
    store_->update_from(window->label(), controls);
  }
  if (!directory_) return;
  (void)replace_file_atomically(*directory_, kStateFileName, serialize_state_table(store_->table()));
}

std::string_view WindowStatePlugin::page_api_member() { return plugins::js::kApiWindowState; }

}  // namespace tavrin::windowstate
