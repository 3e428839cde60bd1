#include "plugins/notification_plugin.h"

#include "shell/builtin_groups.h"

namespace tavrin::desktop {

namespace {

// The default Notification constructor of a non-Windows desktop build. The
// page integration script replaces it at once; what remains is the start-up
// permission query, whose answer lands in whichever constructor
// window.Notification holds by then.
constexpr std::string_view kPageScript = R"JS(
var invoke = window.__tavrinShell && window.__tavrinShell.invoke;
if (!invoke) return;
var permission = "default";
function stored(answer) {
  return answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
}
function Notification(title, options) {
  var opts = options && typeof options === "object" ? options : {};
  try {
    opts.title = title;
  } catch (e) {}
  if (opts.title !== title) opts = Object.assign({}, opts, { title: title });
  Object.freeze(opts);
  invoke("plugin:notification|notify", { options: opts }).catch(function () {});
}
Object.defineProperty(Notification, "permission", {
  get: function () {
    return permission;
  },
  set: function () {
    throw new Error("Readonly property");
  },
  enumerable: true
});
Object.defineProperty(Notification, "requestPermission", {
  value: function () {
    return invoke("plugin:notification|request_permission", {}).then(function (answer) {
      permission = stored(answer);
      return answer;
    });
  },
  enumerable: true
});
window.Notification = Notification;
invoke("plugin:notification|is_permission_granted", {}).then(function (granted) {
  var value = granted === true ? "granted" : granted === false ? "denied" : "default";
  var current = window.Notification;
  if (current === Notification) {
    permission = value;
  } else if (current) {
    try {
      current.permission = value;
    } catch (e) {}
  }
}).catch(function () {});
)JS";

// On the desktop the user is never asked: permission is always granted.
constexpr std::string_view kGranted = "granted";

}  // namespace

std::string NotificationPlugin::page_script() const { return std::string(kPageScript); }

std::optional<shell::CommandResult> NotificationPlugin::handle_command(
    std::string_view command, const nlohmann::json& args, const shell::CommandContext& context) {
  if (command == "request_permission") return nlohmann::json(std::string(kGranted));
  if (command == "is_permission_granted") return nlohmann::json(true);
  if (command == "register_action_types") return register_action_types(args);
  if (command == "register_listener")
    return shell::register_page_listener(std::string(name()), args, context);
  if (command == "remove_listener")
    return shell::remove_page_listener(std::string(name()), args, context);
  // notify and remove_active talk to the notification server; the mobile
  // commands have no desktop meaning. Neither is answered here.
  return std::nullopt;
}

shell::CommandResult NotificationPlugin::register_action_types(const nlohmann::json& args) {
  auto types = args.find("types");
  if (types == args.end() || !types->is_array())
    return fail("argument `types` must be a list of action types");
  for (const nlohmann::json& type : *types) {
    auto id = type.is_object() ? type.find("id") : type.end();
    if (!type.is_object() || id == type.end() || !id->is_string())
      return fail("every action type needs a string `id`");
    auto actions = type.find("actions");
    if (actions != type.end() && !actions->is_array())
      return fail("`actions` of action type " + id->get<std::string>() + " must be a list");
  }
  std::lock_guard lock(action_types_mutex_);
  for (const nlohmann::json& type : *types)
    action_types_.insert_or_assign(type["id"].get<std::string>(), type);
  return nullptr;
}

nlohmann::json NotificationPlugin::action_type(std::string_view id) const {
  std::lock_guard lock(action_types_mutex_);
  auto it = action_types_.find(id);
  return it == action_types_.end() ? nlohmann::json() : it->second;
}

}  // namespace tavrin::desktop
