// Building the `Notify` call's arguments.
#include "desktop/notify_call.h"

#include <errno.h>
#include <unistd.h>

namespace tavrin::desktop {

namespace {

// Key/label pairs of the action type's actions, in registered order. Actions
// without a string id are skipped; a missing title shows as an empty label.
void append_type_actions(const nlohmann::json& type, std::vector<std::string>& actions) {
  auto list = type.find("actions");
  // A missing or non-array `actions` member just adds no buttons.
  if (list == type.end() || !list->is_array()) return;
  for (const nlohmann::json& action : *list) {
    if (!action.is_object()) continue;
    auto id = action.find("id");
    if (id == action.end() || !id->is_string()) continue;
    auto title = action.find("title");
    // The id and the label are pushed together, so `actions` keeps alternating key, label.
    actions.push_back(id->get<std::string>());
    actions.push_back(title != action.end() && title->is_string() ? title->get<std::string>() : "");
  }
}

}  // namespace

NotifyArguments build_notify_arguments(const NotificationOptions& options,
                                       const NotifyContext& context) {
  NotifyArguments args;
  args.app_name = context.executable_name;
  // Only a plain theme name is passed through. A path such as "/tmp/a.png" or a "file:" URI falls
  // back to the executable name.
  args.app_icon = options.icon && is_icon_theme_name(*options.icon) ? *options.icon
                                                                    : context.executable_name;
  args.summary = options.title.value_or(context.product_name);
  args.body = options.body.value_or("");
  // Only followed notifications offer actions. The type's buttons come first, then "default" with
  // an empty label. For example, [{id:"buy",title:"Buy"}] gives ["buy","Buy","default",""].
  if (context.followed) {
    if (context.action_type != nullptr && context.action_type->is_object())
      append_type_actions(*context.action_type, args.actions);
    args.actions.emplace_back(kDefaultActionKey);
    args.actions.emplace_back("");
  }
  args.sound_name = options.sound;
  args.desktop_entry = context.desktop_entry;
  return args;
}

bool is_icon_theme_name(std::string_view icon) {
  // "." and ".." fail on the leading dot. Because '/' and ':' are not in the allowed set, paths
  // and URIs fail too.
  if (icon.empty() || icon.size() > 255 || icon.front() == '.') return false;
  for (char c : icon) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.' || c == '+';
    if (!allowed) return false;
  }
  return true;
}

std::string body_for_server(std::string_view body, bool server_reads_markup) {
  if (!server_reads_markup) return std::string(body);
  std::string escaped;
  escaped.reserve(body.size());
  // Each character is mapped on its own, so "a<b & c" becomes "a&lt;b &amp; c" with no double
  // escaping. Quotes are left as they are.
  for (char c : body) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string running_executable_name() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink does not add a terminator, and a result that fills the whole buffer may be cut short.
  // Both that case and failure fall back to the short invocation name.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return program_invocation_short_name;
  path.resize(static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  // "/opt/app/tavrin" gives "tavrin".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tavrin::desktop
