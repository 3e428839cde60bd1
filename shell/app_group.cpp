// `app`: what the page may ask about the application itself.
#include "config/allowlist.h"
#include "config/app_config.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"

namespace tavrin::shell {

namespace {

constexpr std::string_view kOwner = "app";

// Only the kinds a Linux build is packaged as.
nlohmann::json bundle_type() {
  auto kind = config::current_package_kind();
  if (!kind) return nullptr;
  switch (*kind) {
    case config::PackageKind::kDeb:
    case config::PackageKind::kRpm:
    case config::PackageKind::kAppImage:
      return std::string(config::installer_name(*kind));
    default:
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<CommandGroup> make_app_group() {
  using Args = const nlohmann::json&;
  using Context = const CommandContext&;
  std::map<std::string, CommandHandler, std::less<>> handlers{
      {"name",
       [](Args, Context context) -> CommandResult { return context.app.config().product_name; }},
      {"version",
       [](Args, Context context) -> CommandResult {
         return context.app.package_info().version.to_string();
       }},
      {"identifier",
       [](Args, Context context) -> CommandResult { return context.app.config().identifier; }},
      {"bundle_type", [](Args, Context) -> CommandResult { return bundle_type(); }},
      // The program shows one window and never opens another.
      {"supports_multiple_windows", [](Args, Context) -> CommandResult { return false; }},
      {std::string(config::kPageApiVersionCommand),
       [](Args, Context) -> CommandResult { return std::string(config::kPageApiVersion); }},
      {"register_listener",
       [](Args args, Context context) {
         return register_page_listener(std::string(kOwner), args, context);
       }},
      {"remove_listener",
       [](Args args, Context context) {
         return remove_page_listener(std::string(kOwner), args, context);
       }},
  };
  return std::make_unique<TableCommandGroup>(std::string(kOwner), std::move(handlers));
}

}  // namespace tavrin::shell
