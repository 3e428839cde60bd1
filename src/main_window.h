// The one window, `main`, with the dashboard in its web view.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tavrin::shell {
class App;
class Window;
}  // namespace tavrin::shell

namespace tavrin::app {

inline constexpr int kMainWidth = 1440;
inline constexpr int kMainHeight = 900;
inline constexpr int kMainMinWidth = 820;
inline constexpr int kMainMinHeight = 560;

// The web view's data directory: the user data directory plus the identifier.
std::optional<std::string> web_data_directory(const std::string& identifier);

Result<shell::Window*> create_main_window(shell::App& app);

}  // namespace tavrin::app
