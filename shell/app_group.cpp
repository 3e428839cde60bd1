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
  // Cheap answers from immutable data: on the main thread they cost no
  // thread hop and keep the page's call order.
  CommandTable commands{
      {"name",
       on_main([](App&, Args, Context context) -> CommandResult {
         return context.app.package_info().name;
       })},
      {"version",
       on_main([](App&, Args, Context context) -> CommandResult {
         return context.app.package_info().version.to_string();
       })},
      {"identifier",
       on_main([](App&, Args, Context context) -> CommandResult {
         return context.app.config().identifier;
       })},
      {"bundle_type", on_main([](App&, Args, Context) -> CommandResult { return bundle_type(); })},
      // The program shows one window and never opens another.
      {"supports_multiple_windows",
       on_main([](App&, Args, Context) -> CommandResult { return false; })},
      {std::string(config::kPageApiVersionCommand),
       on_main([](App&, Args, Context) -> CommandResult {
         return std::string(config::kPageApiVersion);
       })},
      {"register_listener",
       on_main([](App& app, Args args, Context context) {
         return add_page_listener(app, std::string(kOwner), args, context);
       })},
      {"remove_listener",
       on_main([](App& app, Args args, Context context) {
         return drop_page_listener(app, kOwner, args, context);
       })},
  };
  return std::make_unique<TableCommandGroup>(std::string(kOwner), std::move(commands));
}

}  // namespace tavrin::shell
