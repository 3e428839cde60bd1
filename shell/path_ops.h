// Path operations of the `path` group: POSIX paths as text, with the
// semantics of Node's path.posix, and the base directories of the desktop.
// Nothing here touches the file system.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::shell::path {

std::string normalize(std::string_view path);
std::string join(std::span<const std::string> parts);
// Right to left until a part is absolute; `cwd` goes in front otherwise.
// No trailing separator (except the root).
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The last segment; `ext` is cut from its end when the segment is longer.
std::string basename(std::string_view path, std::string_view ext = {});
// From the last "." of the last segment, unless the segment begins with it.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// The desktop's directories, as the environment gives them.
struct BaseDirectories {
  std::string home;
  std::string config;                  // $XDG_CONFIG_HOME or ~/.config
  std::string data;                    // $XDG_DATA_HOME or ~/.local/share
  std::string cache;                   // $XDG_CACHE_HOME or ~/.cache
  std::optional<std::string> runtime;  // $XDG_RUNTIME_DIR
  std::string temp;
  std::optional<std::string> executable;  // $XDG_BIN_HOME or ~/.local/bin
  // desktop, document, download, music, picture, public, template, video
  std::map<std::string, std::string, std::less<>> user_dirs;
  std::string identifier;  // the application identifier, for the app* directories
};

// A named base directory ("appData", "home", "download", ...), with
// `relative` joined to it when given.
Result<std::string> resolve_directory(std::string_view name, const BaseDirectories& dirs,
                                      std::optional<std::string_view> relative = std::nullopt);

}  // namespace tavrin::shell::path
