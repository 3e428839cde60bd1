// The shell's built-in command groups (app, event, image, menu, path,
// resources, webview, window). There is no `tray` group: this program has no
// tray icon, so its commands find no owner.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace tavrin::shell {

class App;

void install_builtin_groups(App& app);

std::unique_ptr<CommandGroup> make_app_group();
std::unique_ptr<CommandGroup> make_event_group();
std::unique_ptr<CommandGroup> make_image_group();
std::unique_ptr<CommandGroup> make_resources_group();
std::unique_ptr<CommandGroup> make_menu_group();
std::unique_ptr<CommandGroup> make_path_group();
std::unique_ptr<CommandGroup> make_window_group();
std::unique_ptr<CommandGroup> make_webview_group();

// Listener registration shared by the groups and plugins that take
// "register_listener" {event, handler} / "remove_listener" {event, channelId}:
// the page's callback `handler` gets the bare payload of each `event` that
// `owner` sends (post_event in shell/event_bus.h). On the main thread:
CommandResult add_page_listener(App& app, std::string owner, const nlohmann::json& args,
                                const CommandContext& context);
CommandResult drop_page_listener(App& app, std::string_view owner, const nlohmann::json& args,
                                 const CommandContext& context);
// The same from a plugin's handler on a worker, through the main loop.
CommandResult register_page_listener(std::string owner, const nlohmann::json& args,
                                     const CommandContext& context);
CommandResult remove_page_listener(std::string owner, const nlohmann::json& args,
                                   const CommandContext& context);

}  // namespace tavrin::shell
