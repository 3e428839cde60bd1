/*
 * Finds the user's data directory: an absolute $XDG_DATA_HOME as it is, otherwise .local/share
 * under $HOME or, when that is unset or empty, under GLib's home directory.
 */
#include "base/xdg_dirs.h"

#include <glib.h>

#include <cstdlib>

namespace tavrin::xdg {

std::optional<std::string> user_data_directory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && g_path_is_absolute(xdg)) return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home) + "/.local/share";
}

}  // namespace tavrin::xdg
