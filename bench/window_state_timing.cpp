// Times the window-state store's two steps that sit on the start-up and exit
// paths: the restore of a saved record onto a new window (window ready → last
// restore step) and the save at exit (update from the window, JSON, atomic
// replace with fsync). Needs a display; bench/window_state.sh gives it one.
// Usage: window_state_timing STATE_DIR [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "plugins/gtk_window_controls.h"
#include "windowstate/state_file.h"
#include "windowstate/window_state_store.h"

namespace ws = tavrin::windowstate;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  std::printf("%-44s median %8.1f us   p90 %8.1f us   max %8.1f us   (n=%zu)\n", what, at(0.5),
              at(0.9), samples.back(), samples.size());
}

// The application's window: a top-level holding a web view with the minimum size.
GtkWindow* new_window(WebKitWebContext* context) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_widget_set_size_request(view, 820, 560);
  gtk_container_add(GTK_CONTAINER(window), view);
  return GTK_WINDOW(window);
}

void settle() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

ws::WindowRecord saved_record() {
  ws::WindowRecord record;
  record.width = 1000;
  record.height = 700;
  record.x = 300;
  record.y = 200;
  record.prev_x = 250;
  record.prev_y = 150;
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STATE_DIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "window_state_timing: no display\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();

  std::vector<double> restore_hidden, restore_shown, restore_maximized;
  for (int i = 0; i < rounds; ++i) {
    for (int variant = 0; variant < 3; ++variant) {
      ws::WindowRecord record = saved_record();
      record.maximized = variant == 2;
      // Without VISIBLE the window is not shown: the restore's own work only.
      const std::uint32_t flags = variant == 0 ? ws::kAllFlags & ~ws::kVisible : ws::kAllFlags;
      ws::WindowStateStore store({{"main", record}}, flags);
      GtkWindow* window = new_window(context);
      ws::GtkWindowControls controls(window);
      auto start = Clock::now();
      store.window_ready("main", controls);
      auto elapsed = Clock::now() - start;
      (variant == 0 ? restore_hidden : variant == 1 ? restore_shown : restore_maximized)
          .push_back(micros(elapsed));
      settle();
      gtk_widget_destroy(GTK_WIDGET(window));
      settle();
    }
  }

  // The save at exit, on a window that has been on screen.
  GtkWindow* window = new_window(context);
  gtk_widget_show_all(GTK_WIDGET(window));
  settle();
  ws::GtkWindowControls controls(window);
  ws::WindowStateStore store({{"main", saved_record()}});
  std::vector<double> update, save;
  for (int i = 0; i < rounds * 5; ++i) {
    auto start = Clock::now();
    store.update_from("main", controls);
    auto updated = Clock::now();
    auto status = ws::replace_file_atomically(directory, ws::kStateFileName,
                                              ws::serialize_state_table(store.table()));
    auto end = Clock::now();
    if (!status) {
      std::fprintf(stderr, "window_state_timing: save failed: %s\n", status.error().message.c_str());
      return 1;
    }
    update.push_back(micros(updated - start));
    save.push_back(micros(end - start));
  }
  std::vector<double> load;
  for (int i = 0; i < rounds * 5; ++i) {
    auto start = Clock::now();
    auto table = ws::load_state_file(directory + "/" + std::string(ws::kStateFileName));
    load.push_back(micros(Clock::now() - start));
    if (!table) return 1;
  }

  report("restore, hidden (decorations..fullscreen)", restore_hidden);
  report("restore, all steps (with show + focus)", restore_shown);
  report("restore, maximized record, all steps", restore_maximized);
  report("save at exit: update rules only", update);
  report(("save at exit: update + write + fsync + rename (" + directory + ")").c_str(), save);
  report("load at start", load);
  g_object_unref(context);
  return 0;
}
