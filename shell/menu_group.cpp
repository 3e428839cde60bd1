// `menu`: the program has no menus (no menu bar, no context or tray menus),
// so every menu command the page may call answers that plainly.
#include "config/allowlist.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"

namespace tavrin::shell {

namespace {

constexpr std::string_view kNoMenus = "Tavrin Trading has no menus";
constexpr std::string_view kGroup = "menu";

}  // namespace

std::unique_ptr<CommandGroup> make_menu_group() {
  CommandTable handlers;
  for (const config::PermissionSet& set : config::permission_sets()) {
    if (set.group != kGroup) continue;
    for (std::string_view command : set.commands)
      handlers.emplace(std::string(command),
                       on_worker([](const nlohmann::json&, const CommandContext&) -> CommandResult {
                         return fail(std::string(kNoMenus));
                       }));
  }
  return std::make_unique<TableCommandGroup>(std::string(kGroup), std::move(handlers));
}

}  // namespace tavrin::shell
