/*
 * Reads the launcher's activation ids from the environment, keeps only well-formed ones, and picks
 * the one to present a window with on the display in use.
 */
#include "src/launch_activation.h"

#include <cstdlib>

#include "src/single_instance_rules.h"

namespace tavrin::app {

std::optional<std::string> usable_activation_id(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view id(value);
  // When the lossy UTF-8 form differs from the value, the value held invalid UTF-8.
  if (id.empty() || id.size() > kMaxActivationIdLength || to_utf8_lossy(id) != id)
    return std::nullopt;
  for (char c : id)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> activation_id_for(const LaunchActivation& activation,
                                             DisplayKind display) {
  const auto& own =
      display == DisplayKind::kWayland ? activation.activation_token : activation.startup_id;
  const auto& other =
      display == DisplayKind::kWayland ? activation.startup_id : activation.activation_token;
  // An unknown display gets no id, even when both came.
  if (display == DisplayKind::kOther) return std::nullopt;
  // On Wayland the token wins when both came; with only a startup id, that id is used.
  return own ? own : other;
}

LaunchActivation take_launch_activation() {
  LaunchActivation activation{usable_activation_id(std::getenv(kStartupIdVariable)),
                              usable_activation_id(std::getenv(kActivationTokenVariable))};
  unsetenv(kActivationTokenVariable);
  return activation;
}

}  // namespace tavrin::app
