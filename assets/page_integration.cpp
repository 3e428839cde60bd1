/*
 * Builds the injected page script from its stored text with the dashboard host filled in.
 */
#include "assets/page_integration.h"

#include "asset_texts.h"

namespace tavrin::assets {

std::string page_integration_script(std::string_view dashboard_host) {
  std::string script(texts::kPageIntegration);
  constexpr std::string_view kPlaceholder = "@DASHBOARD_HOST@";
  // Only the first placeholder is replaced, unlike serve_asset, which replaces every one.
  if (auto at = script.find(kPlaceholder); at != std::string::npos)
    script.replace(at, kPlaceholder.size(), dashboard_host);
  return script;
}

}  // namespace tavrin::assets
