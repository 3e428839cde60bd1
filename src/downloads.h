// Downloads of the main window (attachment responses, `download` links to
// blob and data URLs): saved into the user's download folder under a cleaned
// name that never replaces an existing file, never executable. What the
// navigation table sends outside (a "/dl/" download, another host) goes to
// the desktop's browser instead.
#pragma once

#include <optional>
#include <string>

namespace tavrin::shell {
class Window;
}

namespace tavrin::app {

// The user's download folder: the XDG user directory, else ~/Downloads.
std::optional<std::string> download_directory();

// Takes over the downloads of `window`'s web view. Main thread.
void handle_downloads(shell::Window& window);

}  // namespace tavrin::app
