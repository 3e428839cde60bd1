// Keeps the main window on the dashboard: decides every navigation and
// hands what leaves it to the desktop.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::shell {
class Window;
}

namespace tavrin::navigation {

// Wiring for the web view: true allows the navigation, false blocks it.
// Returns at once: what goes to the desktop is launched in the background.
bool handle_navigation(shell::Window& window, std::string_view uri, bool user_gesture);

// Compiles the plain-http content rules (plain_http_rules.h) into
// `directory` and gives them to `window`'s web view. Until they are in
// place, and if they cannot be, plain http of the dashboard host is blocked.
// Main thread.
void install_plain_http_rules(shell::Window& window, const std::string& directory);

}  // namespace tavrin::navigation
