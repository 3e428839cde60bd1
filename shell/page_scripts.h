// The shell's page scripts (1 to 7), in injection order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

class App;

std::vector<std::string> shell_page_scripts(const App& app, std::string_view window_label);

}  // namespace tavrin::shell
