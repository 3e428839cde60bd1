// Hands a URL or path to the desktop's default handler by trying the usual
// launcher programs in turn. Synchronous; holds the caller for up to about
// a quarter second per launcher that keeps running.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavrin::desktop {

struct Launcher {
  std::string program;                    // looked up on the search path
  std::vector<std::string> leading_args;  // before the target, which is always last
};

// xdg-open, gio open, gnome-open, kde-open6/5/-- : the order they are tried in.
std::span<const Launcher> default_launchers();

struct OpenerSettings {
  std::span<const Launcher> launchers = default_launchers();
  // Colon-separated directories to find the programs in; nullopt means $PATH.
  std::optional<std::string> search_path;
};

// Name of the thread that waits for a launcher that outlived the watch. The
// kernel keeps only its first 15 bytes.
inline constexpr std::string_view kLauncherWaitThreadName = "open-launcher-wait";

// Starts the first launcher that works. The error is the first launcher that
// ran and failed, or else the last one that could not be started.
// `activation_token`, the display's startup id / activation token for the
// launch, reaches the launcher as both DESKTOP_STARTUP_ID and
// XDG_ACTIVATION_TOKEN (whichever its toolkit reads), so that the handler's
// window may come to the front.
Status open_url(std::string_view target, const OpenerSettings& settings = {},
                std::string_view activation_token = {});

}  // namespace tavrin::desktop
