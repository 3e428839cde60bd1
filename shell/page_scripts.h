// The shell's page scripts (1 to 7), in injection order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

class App;

struct PageScript {
  std::string source;
  // URL patterns of the documents it goes into ("scheme://host/path", '*'
  // as wildcard); empty means every document.
  std::vector<std::string> only_into;
};

std::vector<PageScript> shell_page_scripts(const App& app, std::string_view window_label);

}  // namespace tavrin::shell
