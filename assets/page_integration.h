// The application's own script, injected last into every dashboard page.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::assets {

std::string page_integration_script(std::string_view dashboard_host);

}  // namespace tavrin::assets
