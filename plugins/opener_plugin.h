// The `opener` plugin: hands URLs to the desktop's default handler and
// injects the link-opening listener into every page.
#pragma once

#include <string>

#include "shell/plugin.h"

namespace tavrin::desktop {

class OpenerPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override;
  // The page commands (open_url, open_path, reveal_item_in_dir) are refused
  // to every page by the permission check, so none is answered here: a
  // handler would only be a way for page text to choose a program to run.
};

}  // namespace tavrin::desktop
