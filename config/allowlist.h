// The one capability the program carries and the command allow-list it
// resolves to: which commands pages may call, from where, in which window.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/permission.h"

namespace tavrin::config {

// The `app` group's command that answers the page API version.
inline constexpr std::string_view kPageApiVersionCommand = "page_api_version";

// A named permission set and the commands of one group that it grants.
struct PermissionSet {
  std::string_view name;   // "core:app:default", "notification:default"
  std::string_view group;  // "app", "notification"
  std::span<const std::string_view> commands;
};

// Every permission set built into the program.
std::span<const PermissionSet> permission_sets();

struct Capability {
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  bool local = false;                 // pages on the local origin
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // permission set names
};

// The program's capability: window "main", local pages, and https pages of
// exactly the dashboard host; the default sets of the built-in groups and of
// the notification plugin.
Capability default_capability(std::string_view dashboard_host);

// Resolves a capability into command -> grants (one local grant when local
// pages are allowed, one remote grant per URL pattern). Fails on an unknown
// permission set or an unparsable URL pattern.
Result<AllowList> resolve_capability(const Capability& capability);

}  // namespace tavrin::config
