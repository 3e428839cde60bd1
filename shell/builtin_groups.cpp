/*
 * Registers the shell's eight built-in command groups with the application.
 */
#include "shell/builtin_groups.h"

#include "shell/app.h"

namespace tavrin::shell {

// Added in this order, which is their page-script order; a group's name shadows a plugin of the
// same name.
void install_builtin_groups(App& app) {
  app.add_command_group(make_app_group());
  app.add_command_group(make_event_group());
  app.add_command_group(make_image_group());
  app.add_command_group(make_menu_group());
  app.add_command_group(make_path_group());
  app.add_command_group(make_resources_group());
  app.add_command_group(make_webview_group());
  app.add_command_group(make_window_group());
}

}  // namespace tavrin::shell
