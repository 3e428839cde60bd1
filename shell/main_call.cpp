/*
 * Reports whether the calling thread owns the default GLib main context.
 */
#include "shell/main_call.h"

#include <glib.h>

namespace tavrin::shell {

bool on_main_loop() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace tavrin::shell
