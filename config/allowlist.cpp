/*
 * Keeps the built-in permission sets as compile-time tables of command names, one table per group,
 * and turns a Capability into the command allow-list. default_capability fills a Capability that
 * names every set in kSets. resolve_capability first builds the grants (the local one, then one
 * per remote URL pattern), then gives every command of each named set that same list of grants,
 * keyed by the prefixed command name. All tables are constexpr arrays of string_view, so the spans
 * in kSets and the span returned by permission_sets refer to static storage that lasts for the
 * whole program.
 */
#include "config/allowlist.h"

#include <array>

namespace tavrin::config {

namespace {

using namespace std::string_view_literals;

// Each group's array holds bare command names. resolve_capability later prefixes them with
// kCommandPrefix and the group, so a name that appears in several groups, such as new in image,
// menu and tray or set_icon in menu and tray, still yields distinct keys.
constexpr std::array kApp = {
    "bundle_type"sv,       "identifier"sv,        "name"sv,
    "register_listener"sv, "remove_listener"sv,   "supports_multiple_windows"sv,
    "version"sv,           kPageApiVersionCommand};

constexpr std::array kEvent = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};

constexpr std::array kImage = {"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};

constexpr std::array kMenu = {"append"sv,
                              "create_default"sv,
                              "get"sv,
                              "insert"sv,
                              "is_checked"sv,
                              "is_enabled"sv,
                              "items"sv,
                              "new"sv,
                              "popup"sv,
                              "prepend"sv,
                              "remove"sv,
                              "remove_at"sv,
                              "set_accelerator"sv,
                              "set_as_app_menu"sv,
                              "set_as_help_menu_for_nsapp"sv,
                              "set_as_window_menu"sv,
                              "set_as_windows_menu_for_nsapp"sv,
                              "set_checked"sv,
                              "set_enabled"sv,
                              "set_icon"sv,
                              "set_text"sv,
                              "text"sv};

constexpr std::array kNotification = {"batch"sv,
                                      "cancel"sv,
                                      "check_permissions"sv,
                                      "create_channel"sv,
                                      "delete_channel"sv,
                                      "get_active"sv,
                                      "get_pending"sv,
                                      "is_permission_granted"sv,
                                      "list_channels"sv,
                                      "notify"sv,
                                      "permission_state"sv,
                                      "register_action_types"sv,
                                      "register_listener"sv,
                                      "remove_active"sv,
                                      "remove_listener"sv,
                                      "request_permission"sv,
                                      "show"sv};

constexpr std::array kPath = {"basename"sv, "dirname"sv,   "extname"sv, "is_absolute"sv,
                              "join"sv,     "normalize"sv, "resolve"sv, "resolve_directory"sv};

constexpr std::array kResources = {"close"sv};

constexpr std::array kTray = {"get_by_id"sv,
                              "new"sv,
                              "remove_by_id"sv,
                              "set_icon"sv,
                              "set_icon_as_template"sv,
                              "set_icon_with_as_template"sv,
                              "set_menu"sv,
                              "set_show_menu_on_left_click"sv,
                              "set_temp_dir_path"sv,
                              "set_title"sv,
                              "set_tooltip"sv,
                              "set_visible"sv};

constexpr std::array kWebview = {"get_all_webviews"sv, "internal_toggle_devtools"sv,
                                 "webview_position"sv, "webview_size"sv};

constexpr std::array kWindow = {"activity_name"sv,
                                "available_monitors"sv,
                                "current_monitor"sv,
                                "cursor_position"sv,
                                "get_all_windows"sv,
                                "inner_position"sv,
                                "inner_size"sv,
                                "internal_toggle_maximize"sv,
                                "is_always_on_top"sv,
                                "is_closable"sv,
                                "is_decorated"sv,
                                "is_enabled"sv,
                                "is_focused"sv,
                                "is_fullscreen"sv,
                                "is_maximizable"sv,
                                "is_maximized"sv,
                                "is_minimizable"sv,
                                "is_minimized"sv,
                                "is_resizable"sv,
                                "is_visible"sv,
                                "monitor_from_point"sv,
                                "outer_position"sv,
                                "outer_size"sv,
                                "primary_monitor"sv,
                                "scale_factor"sv,
                                "scene_identifier"sv,
                                "theme"sv,
                                "title"sv};

// The order here is the order in which default_capability lists the set names. The name is what a
// Capability refers to, and the group becomes the middle part of every resolved command key of
// that set.
constexpr std::array kSets = {
    PermissionSet{"core:app:default", "app", kApp},
    PermissionSet{"core:event:default", "event", kEvent},
    PermissionSet{"core:image:default", "image", kImage},
    PermissionSet{"core:menu:default", "menu", kMenu},
    PermissionSet{"core:path:default", "path", kPath},
    PermissionSet{"core:resources:default", "resources", kResources},
    PermissionSet{"core:tray:default", "tray", kTray},
    PermissionSet{"core:webview:default", "webview", kWebview},
    PermissionSet{"core:window:default", "window", kWindow},
    PermissionSet{"notification:default", "notification", kNotification},
};

// A window label glob, placed in Capability::windows. It is written without wildcard characters.
constexpr std::string_view kMainWindowPattern = "main";

}  // namespace

// The span views the static kSets array, so callers may keep it for as long as the program runs.
std::span<const PermissionSet> permission_sets() { return kSets; }

Capability default_capability(std::string_view dashboard_host) {
  Capability capability;
  capability.windows = {std::string(kMainWindowPattern)};
  capability.local = true;
  capability.remote_urls = {"https://" + std::string(dashboard_host) + "/*"};
  // Every set in kSets is named, so resolving this capability allows every built-in command.
  for (const PermissionSet& set : kSets) capability.permissions.emplace_back(set.name);
  return capability;
}

Result<AllowList> resolve_capability(const Capability& capability) {
  std::vector<Grant> grants;
  // The local grant carries no URL pattern, only copies of the window and webview globs. It always
  // comes before any remote grant.
  if (capability.local)
    grants.push_back(
        Grant{Origin::Kind::kLocal, std::nullopt, capability.windows, capability.webviews});
  for (const std::string& remote : capability.remote_urls) {
    auto pattern = UrlPattern::parse(remote);
    // The first pattern that fails to parse ends resolution with that pattern's own error, and no
    // partial list is returned.
    if (!pattern) return std::unexpected(pattern.error());
    grants.push_back(
        Grant{Origin::Kind::kRemote, std::move(*pattern), capability.windows, capability.webviews});
  }

  AllowList acl;
  for (const std::string& name : capability.permissions) {
    const PermissionSet* found = nullptr;
    // Linear search over all ten sets, comparing by name. A name that matches no set fails the
    // whole resolution.
    for (const PermissionSet& set : kSets)
      if (set.name == name) found = &set;
    if (found == nullptr) return fail("unknown permission set " + name);
    for (std::string_view command : found->commands) {
      // The key is kCommandPrefix followed by the group, a bar and the command. For example, the
      // event group's emit command gives kCommandPrefix followed by event|emit.
      std::string full =
          std::string(kCommandPrefix) + std::string(found->group) + "|" + std::string(command);
      // operator[] creates an empty list on first use. Grants are appended, not assigned, so a set
      // name listed twice in permissions adds the same grants twice. When there is no local origin
      // and no remote URL, each command still gets a key with an empty grant list.
      auto& list = acl.allowed[std::move(full)];
      list.insert(list.end(), grants.begin(), grants.end());
    }
  }
  // With default_capability's output, each command of the ten sets maps to two grants: the local
  // one first, then the remote one for the dashboard pattern.
  return acl;
}

}  // namespace tavrin::config
