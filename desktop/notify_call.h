// The arguments of the notification server's `Notify` call, built from the
// notification options as a pure rule, and the text rules they depend on
// (icon names, body markup).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/notification_options.h"

namespace tavrin::desktop {

// The action key the server reports when the notification itself is clicked.
inline constexpr std::string_view kDefaultActionKey = "default";

// Notify(susssasa{sv}i), in argument order. The body is kept as the page
// gave it; body_for_server() adapts it once the server's capabilities are
// known.
struct NotifyArguments {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
  std::optional<std::string> sound_name;
  std::int32_t expire_timeout = -1;       // the server's default
  // The hint that names our desktop entry (its file name less ".desktop"),
  // so notification centres show our icon and name and group ours together.
  std::string desktop_entry;

  bool operator==(const NotifyArguments&) const = default;
};

struct NotifyContext {
  std::string executable_name;  // app name and default icon
  std::string product_name;     // summary when the options have no title
  std::string desktop_entry;    // the application identifier
  bool followed = false;        // action events are followed for it
  // The registered action type named by the options' actionTypeId, if any.
  const nlohmann::json* action_type = nullptr;
};

NotifyArguments build_notify_arguments(const NotificationOptions& options,
                                       const NotifyContext& context);

// True for a name to look up in the icon theme ("mail-unread", "x"); false
// for anything that could make the server read a file or fetch a URI.
bool is_icon_theme_name(std::string_view icon);

// A server that advertises "body-markup" reads the body as markup; then
// `&`, `<` and `>` are escaped so that the page's text is shown as text and
// cannot carry links or images past the navigation policy.
std::string body_for_server(std::string_view body, bool server_reads_markup);

// The file name of the running executable, from /proc/self/exe.
std::string running_executable_name();

}  // namespace tavrin::desktop
