// Main loops that run on threads of their own.
#pragma once

#include <glib.h>

#include "base/gobject_ptr.h"

namespace tavrin {

// Ends `loop`, which runs on `context` in another thread, from inside the
// loop: a plain g_main_loop_quit() that comes before that thread has entered
// g_main_loop_run() would be lost, and the thread would never end.
inline void quit_from_inside(GMainLoop* loop, GMainContext* context) {
  GSourcePtr source(g_idle_source_new());
  g_source_set_callback(
      source.get(),
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop, nullptr);
  g_source_attach(source.get(), context);
}

}  // namespace tavrin
