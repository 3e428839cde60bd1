// Keeps the main window on the dashboard: decides every navigation and
// hands what leaves it to the desktop.
#pragma once

#include <string_view>

namespace tavrin::shell {
class Window;
}

namespace tavrin::navigation {

// Wiring for the web view: true allows the navigation, false blocks it.
bool handle_navigation(shell::Window& window, std::string_view uri);

}  // namespace tavrin::navigation
