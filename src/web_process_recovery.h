// Brings a window's page back when its web process dies (a crash, the memory
// limit, a kill): the window, its page channel and the shell's state stay;
// only the page is loaded again, after CrashBackoff's pause. When the engine
// ended it at the memory limit, a desktop notification says so.
#pragma once

#include <string>

namespace tavrin::shell {
class Window;
}

namespace tavrin::app {

// From now on, reloads the page `window` was on when its web process
// terminates, or `fallback_url` when it was on none. The load is an ordinary
// one, so the navigation policy decides on it as on any other.
void recover_crashed_web_process(shell::Window& window, std::string fallback_url);

}  // namespace tavrin::app
