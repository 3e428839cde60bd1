// Keeps the main window on the dashboard: decides every navigation and
// hands what leaves it to the desktop.
#pragma once

#include <string_view>

namespace tavrin::shell {
class Window;
}

namespace tavrin::navigation {

// Wiring for the web view: true allows the navigation, false blocks it.
// Returns at once: what goes to the desktop is launched in the background.
bool handle_navigation(shell::Window& window, std::string_view uri, bool user_gesture);

}  // namespace tavrin::navigation
