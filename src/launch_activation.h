// What a launcher hands a program so that its window may come to the front:
// an X11 startup id (DESKTOP_STARTUP_ID) or a Wayland activation token
// (XDG_ACTIVATION_TOKEN). Read at start, forwarded by a later launch, and
// chosen for the display the window is on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app {

inline constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";
inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";
// Keys of the hand-off's platform data, the names desktop launchers use.
inline constexpr std::string_view kStartupIdKey = "desktop-startup-id";
inline constexpr std::string_view kActivationTokenKey = "activation-token";

// Longer ids are refused: a Wayland request must fit one 4 KiB message, and
// no launcher makes ids anywhere near this long.
inline constexpr std::size_t kMaxActivationIdLength = 1024;

struct LaunchActivation {
  std::optional<std::string> startup_id;        // X11
  std::optional<std::string> activation_token;  // Wayland

  bool operator==(const LaunchActivation&) const = default;
};

enum class DisplayKind { kX11, kWayland, kOther };

// The value as an id, or nothing when it is unset, empty, too long, not
// UTF-8 or holds control characters (it travels over D-Bus and into X11
// and Wayland messages).
std::optional<std::string> usable_activation_id(const char* value);

// The id to present a window with on `display`: the display's own kind of
// id first, the other kind when only that came (launchers that know one
// variable put the same id in both).
std::optional<std::string> activation_id_for(const LaunchActivation& activation,
                                             DisplayKind display);

// Reads both variables and removes XDG_ACTIVATION_TOKEN from the
// environment, so that programs we start later do not reuse a spent token.
// Call before GTK opens the display: GTK takes DESKTOP_STARTUP_ID out then
// (and completes that sequence itself for the first window).
LaunchActivation take_launch_activation();

}  // namespace tavrin::app
