// The user's XDG base directories, as every part of the program finds them.
#pragma once

#include <optional>
#include <string>

namespace tavrin::xdg {

// $XDG_DATA_HOME when absolute, else ~/.local/share; nullopt when neither is known.
std::optional<std::string> user_data_directory();

}  // namespace tavrin::xdg
