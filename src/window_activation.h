// Bringing the main window to the front for the user: after a later launch
// has handed over, and after a click on one of our notifications. With the
// launcher's startup id (X11) or activation token (Wayland) the desktop
// lets the window come forward and ends the launcher's busy cursor.
#pragma once

#include "shell/app_handle.h"
#include "src/launch_activation.h"

namespace tavrin::app {

// Un-minimises, shows and focuses window `main`, as three operations posted
// to the main loop in that order; callable from any thread. The focus step
// is skipped while the window is still minimised or hidden, but the
// launcher's startup sequence is completed all the same.
void bring_main_window_forward(shell::AppHandle app, LaunchActivation activation = {});

// After GTK has opened the display, before the window exists: on Wayland the
// window's first activation uses the launcher's token, as GTK does with an
// X11 startup id by itself.
void use_launch_activation_for_first_window(const LaunchActivation& activation);

}  // namespace tavrin::app
