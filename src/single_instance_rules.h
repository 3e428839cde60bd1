// Pure rules of the single-instance hand-off: the bus names derived from the
// application identifier, where the session bus is, and the text conversion
// of a later launch's arguments.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kExecuteCallbackMethod = "ExecuteCallback";
// ExecuteCallback plus the launch's platform data (a{sv}: its startup id and
// activation token), so that the running window may come to the front.
// Later launches try it first and fall back to ExecuteCallback when the
// running instance is older and answers UnknownMethod.
inline constexpr std::string_view kExecuteWithPlatformDataMethod =
    "ExecuteCallbackWithPlatformData";

struct SingleInstanceNames {
  std::string bus_name;
  std::string object_path;
};

// org.example.my-app → org.example.my-app.SingleInstance and
// /org/example/my_app/SingleInstance.
SingleInstanceNames single_instance_names(std::string_view identifier);

// The session bus address from the environment values given (null for an
// unset variable). Nothing when DBUS_SESSION_BUS_ADDRESS is set but is not a
// usable address.
std::optional<std::string> session_bus_address(const char* dbus_session_bus_address,
                                               const char* xdg_runtime_dir, uid_t uid);

// True when `name` is a well-known bus name by the D-Bus rules (not a
// unique ":1.42" name).
bool is_well_known_bus_name(std::string_view name);

// `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tavrin::app
