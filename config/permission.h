// The check that every page command call passes before it reaches a handler:
// where the calling page comes from, which grants admit the command there,
// and the texts a refused or unknown call is answered with.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace tavrin::config {

// Prefix of every command that a plugin or built-in group answers.
inline constexpr std::string_view kCommandPrefix = "plugin:";

// "Command <full name> not allowed by ACL".
std::string not_allowed_text(std::string_view command);
// "Command <name> not found": for names without the prefix, and for a group
// that has no such command (then with the command part only).
std::string command_not_found_text(std::string_view name);
// "plugin <name> not found".
std::string plugin_not_found_text(std::string_view name);

// "plugin:<group>|<command>" split in two; nothing when the name has another form.
struct CommandName {
  std::string_view group;
  std::string_view command;
};
std::optional<CommandName> split_command(std::string_view full_name);

// Glob over window labels: '*' any run of characters, '?' one character,
// everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// The part of the URL Pattern standard that remote grants use: each
// component is literal text in which '*' stands for any run of characters.
class UrlPattern {
 public:
  // Parses the string form ("https://host/*"). Search and hash that the
  // string leaves out become "*", and so does an empty or "/" pathname;
  // username and password left out are "*", a port left out is "" (the
  // scheme's default port only).
  static Result<UrlPattern> parse(std::string_view pattern);

  bool matches(const url::Url& url) const;

  const std::string& protocol() const { return protocol_; }
  const std::string& hostname() const { return hostname_; }
  const std::string& port() const { return port_; }
  const std::string& pathname() const { return pathname_; }
  const std::string& search() const { return search_; }
  const std::string& hash() const { return hash_; }

 private:
  std::string protocol_, username_ = "*", password_ = "*", hostname_, port_, pathname_,
                         search_ = "*", hash_ = "*";
};

// Where a calling page comes from.
struct Origin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kRemote;
  std::optional<url::Url> url;  // the page URL, for remote origins

  static Origin local() { return Origin{Kind::kLocal, std::nullopt}; }
  static Origin remote(url::Url page) { return Origin{Kind::kRemote, std::move(page)}; }
};

// What the shell serves itself: its local origin, the frontend address and
// the custom URI schemes it has registered with the web view.
struct LocalOrigins {
  std::string scheme;
  std::string host;
  std::optional<url::Url> frontend;
  std::vector<std::string> custom_schemes;
};

// First match wins: same scheme and host as the local origin; under the
// frontend address; a registered custom scheme; otherwise remote.
Origin classify_origin(const url::Url& page, const LocalOrigins& local);

// One grant of a command: for local pages, or for remote pages whose URL
// matches the pattern; and only in windows (or web views) whose label
// matches one of the globs.
struct Grant {
  Origin::Kind origin = Origin::Kind::kLocal;
  std::optional<UrlPattern> remote;  // set for remote grants
  std::vector<std::string> windows;
  std::vector<std::string> webviews;

  bool origin_matches(const Origin& origin) const;
  bool label_matches(std::string_view window, std::string_view webview) const;
};

using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

struct AllowList {
  GrantMap allowed;
  GrantMap denied;
};

// Checks one call. Returns the grants that admit it, or the text the call is
// answered with: the refusal text for a "plugin:" command, "Command X not
// found" for any other name.
Result<std::vector<const Grant*>> check_command(const AllowList& acl, std::string_view command,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                const Origin& origin);

}  // namespace tavrin::config
