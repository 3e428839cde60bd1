// Where the window-state file lives, reading it, and replacing it so that a
// crash or a full disk never leaves half a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "windowstate/window_record.h"

namespace tavrin::windowstate {

inline constexpr std::string_view kStateFileName = ".window-state.json";

// $XDG_CONFIG_HOME when it is an absolute path, otherwise `home`/.config,
// then the application identifier. Nothing without either.
std::optional<std::string> config_directory(const char* xdg_config_home, const char* home,
                                            std::string_view identifier);

// A missing, unreadable or malformed file is an error; the caller starts
// with an empty table.
Result<StateTable> load_state_file(const std::string& path);

// Creates `directory` with its parents, writes the text to a temporary file
// beside the target, flushes it to disk and renames it over the target. On
// any failure the temporary file is removed and the old file stays as it was.
Status replace_file_atomically(const std::string& directory, std::string_view file_name,
                               std::string_view contents);

}  // namespace tavrin::windowstate
