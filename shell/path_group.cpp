// `path`: path arithmetic and the desktop's base directories. Nothing here
// reads or writes the file system.
#include <glib.h>

#include <cstdlib>

#include "base/gobject_ptr.h"
#include "base/xdg_dirs.h"
#include "config/app_config.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"
#include "shell/path_ops.h"
#include "shell_scripts.h"

namespace tavrin::shell {

namespace {

// Gathers the base directories from GLib and the environment. runtime stays unset unless
// XDG_RUNTIME_DIR holds an absolute path, and a relative XDG_BIN_HOME is ignored in favour of
// ~/.local/bin under home.
path::BaseDirectories base_directories(const std::string& identifier) {
  path::BaseDirectories dirs;
  dirs.home = g_get_home_dir();
  dirs.config = g_get_user_config_dir();
  // The xdg helper's answer wins, and GLib's data directory is the fallback when it gives nothing.
  dirs.data = xdg::user_data_directory().value_or(g_get_user_data_dir());
  dirs.cache = g_get_user_cache_dir();
  dirs.temp = g_get_tmp_dir();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && g_path_is_absolute(runtime))
    dirs.runtime = runtime;
  if (const char* bin = std::getenv("XDG_BIN_HOME"); bin && g_path_is_absolute(bin))
    dirs.executable = bin;
  else
    dirs.executable = dirs.home + "/.local/bin";
  const std::pair<const char*, GUserDirectory> user_dirs[] = {
      {"desktop", G_USER_DIRECTORY_DESKTOP},    {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD},  {"music", G_USER_DIRECTORY_MUSIC},
      {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
  };
  // Special directories GLib does not know are left out of the map, and resolve_directory then
  // reports them as not set.
  for (auto [name, which] : user_dirs)
    if (const char* dir = g_get_user_special_dir(which)) dirs.user_dirs.emplace(name, dir);
  dirs.identifier = identifier;
  return dirs;
}

using Args = const nlohmann::json&;
using Context = const CommandContext&;

// Turns a one-string operation into a worker command that reads the `path` argument; TAVRIN_TRY
// returns string_arg's failure when the argument is unusable.
CommandEntry on_path(std::string (*operation)(std::string_view)) {
  return on_worker([operation](Args args, Context) -> CommandResult {
    auto path = TAVRIN_TRY(string_arg(args, "path"));
    return operation(path);
  });
}

}  // namespace

std::unique_ptr<CommandGroup> make_path_group() {
  CommandTable handlers{
      {"normalize", on_path(path::normalize)},
      {"dirname", on_path(path::dirname)},
      {"extname", on_path(path::extname)},
      {"basename",
       on_worker([](Args args, Context) -> CommandResult {
         auto path = TAVRIN_TRY(string_arg(args, "path"));
         auto ext = TAVRIN_TRY(optional_string_arg(args, "ext"));
         // Without `ext` the empty suffix strips nothing; e.g. path "/a/b.txt" with ext ".txt"
         // gives "b".
         return path::basename(path, ext.value_or(""));
       })},
      {"is_absolute",
       on_worker([](Args args, Context) -> CommandResult {
         auto path = TAVRIN_TRY(string_arg(args, "path"));
         return path::is_absolute(path);
       })},
      {"join",
       on_worker([](Args args, Context) -> CommandResult {
         auto paths = TAVRIN_TRY(string_list_arg(args, "paths"));
         return path::join(paths);
       })},
      {"resolve",
       on_worker([](Args args, Context) -> CommandResult {
         auto paths = TAVRIN_TRY(string_list_arg(args, "paths"));
         // Relative parts are resolved against the process's current directory at call time.
         GCharPtr cwd(g_get_current_dir());
         return path::resolve(paths, cwd.get());
       })},
      {"resolve_directory",
       on_worker([](Args args, Context context) -> CommandResult {
         auto directory = TAVRIN_TRY(string_arg(args, "directory"));
         auto relative = TAVRIN_TRY(optional_string_arg(args, "path"));
         // The directories are gathered again on each call, so a changed environment is seen; a
         // missing or empty `path` gives the base itself, normalised.
         auto resolved = TAVRIN_TRY(path::resolve_directory(
             directory, base_directories(context.app.config().identifier),
             relative ? std::optional<std::string_view>(*relative) : std::nullopt));
         return resolved;
       })},
  };
  // The third argument is the group's page script from the generated shell scripts.
  return std::make_unique<TableCommandGroup>("path", std::move(handlers), std::string(js::kPath));
}

}  // namespace tavrin::shell
