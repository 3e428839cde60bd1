/*
 * Tests the command allow list resolved from the default capability for one dashboard host, and
 * the checks made against it. expected_commands spells out the permitted names independently,
 * acl() resolves the capability once and shares the result across tests, and origin_of classifies
 * a page URL against a fixed local-origin setup. The tests check every command for each sample
 * origin and window, deny-over-allow precedence, origin classification, URL pattern parsing and
 * matching, label globbing, command-name splitting, and failures when resolving a capability.
 */
#include "config/permission.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "config/allowlist.h"

namespace tavrin::config {
namespace {

// The only remote host the default capability grants; the remote-grant checks and the admitted
// dashboard origins below depend on this exact spelling.
constexpr std::string_view kHost = "dashboard.tavrin.example";

// The permitted commands, written out independently of the program's table.
const std::set<std::string>& expected_commands() {
  // Built once on first use: each group's string is split on whitespace and each word becomes
  // "plugin:<group>|<word>", so the "event" group yields four names such as "plugin:event|emit".
  static const std::set<std::string> names = [] {
    const std::pair<const char*, const char*> groups[] = {
        {"app",
         "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
         "version page_api_version"},
        {"event", "emit emit_to listen unlisten"},
        {"image", "from_bytes from_path new rgba size"},
        {"menu",
         "append create_default get insert is_checked is_enabled items new popup prepend remove "
         "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
         "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
        {"notification",
         "batch cancel check_permissions create_channel delete_channel get_active get_pending "
         "is_permission_granted list_channels notify permission_state register_action_types "
         "register_listener remove_active remove_listener request_permission show"},
        {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
        {"resources", "close"},
        {"tray",
         "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
         "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip "
         "set_visible"},
        {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
        {"window",
         "activity_name available_monitors current_monitor cursor_position get_all_windows "
         "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
         "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
         "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
         "outer_size primary_monitor scale_factor scene_identifier theme title"},
    };
    std::set<std::string> out;
    for (auto [group, commands] : groups) {
      std::istringstream words(commands);
      for (std::string word; words >> word;)
        out.insert("plugin:" + std::string(group) + "|" + word);
    }
    return out;
  }();
  return names;
}

// Names that must be refused in both windows for every origin: commands of plugins that are not
// listed, commands missing from a listed group, and near-misses of allowed names.
const char* const kRefused[] = {
    "plugin:opener|open_url",
    "plugin:opener|open_path",
    "plugin:window|set_title",
    "plugin:window|close",
    "plugin:window|start_dragging",
    "plugin:webview|create_webview",
    "plugin:app|exit",
    "plugin:app|default_window_icon",
    "plugin:updater|check",
    "plugin:window-state|save_window_state",
    "plugin:single-instance|anything",
    "plugin:app",           // no command part
    "plugin:APP|version",   // names are case-sensitive
    "plugin:app|version ",  // no trimming
};

// A function-local static, so the capability is resolved once per test binary; on failure it
// records a non-fatal failure and falls back to an empty AllowList, so later tests fail on content
// instead of touching an empty result.
const AllowList& acl() {
  static const AllowList list = [] {
    auto resolved = resolve_capability(default_capability(kHost));
    EXPECT_TRUE(resolved.has_value());
    return resolved ? *std::move(resolved) : AllowList{};
  }();
  return list;
}

LocalOrigins local_origins() {
  return LocalOrigins{
      "tavrin", "localhost", url::Url::parse("tavrin://localhost/").value(), {"tavrin"}};
}

Origin origin_of(std::string_view page) {
  auto parsed = url::Url::parse(page);
  EXPECT_TRUE(parsed.has_value()) << page;
  return classify_origin(*parsed, local_origins());
}

// Each allowed command must carry exactly two grants scoped to window "main" with no web-view
// patterns: one local grant with no URL pattern, and one remote grant for https on kHost with
// wildcard path, query and fragment.
TEST(AllowListTest, HoldsExactlyTheListedCommandsWithTwoGrantsEach) {
  std::set<std::string> actual;
  for (const auto& [name, grants] : acl().allowed) {
    actual.insert(name);
    ASSERT_EQ(grants.size(), 2u) << name;
    int local = 0, remote = 0;
    for (const Grant& grant : grants) {
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << name;
      EXPECT_TRUE(grant.webviews.empty()) << name;
      if (grant.origin == Origin::Kind::kLocal) {
        ++local;
        EXPECT_FALSE(grant.remote) << name;
      } else {
        ++remote;
        ASSERT_TRUE(grant.remote) << name;
        EXPECT_EQ(grant.remote->protocol(), "https");
        EXPECT_EQ(grant.remote->hostname(), kHost);
        // An empty port pattern: the ":443" dashboard case in kOrigins is still admitted, while
        // ":8443" is refused.
        EXPECT_EQ(grant.remote->port(), "");
        EXPECT_EQ(grant.remote->pathname(), "/*");
        EXPECT_EQ(grant.remote->search(), "*");
        EXPECT_EQ(grant.remote->hash(), "*");
      }
    }
    EXPECT_EQ(local, 1) << name;
    EXPECT_EQ(remote, 1) << name;
  }
  EXPECT_EQ(actual, expected_commands());
  EXPECT_EQ(actual.size(), 109u);
  // The default capability has no deny entries, so ADenyEntryWinsOverAnAllowEntry adds its own to
  // a copy.
  EXPECT_TRUE(acl().denied.empty());
}

struct OriginCase {
  const char* page;
  bool admitted;  // in window "main"
};

// The admitted pages are local custom-scheme pages and https pages on kHost with any path, query
// or fragment, the default port written out or not, and the host in any case; each refused page
// changes one part: scheme, subdomain, port, a host that only begins with kHost, or a non-network
// scheme.
const OriginCase kOrigins[] = {
    {"tavrin://localhost/index.html", true},
    {"tavrin://localhost/", true},
    {"tavrin://elsewhere/x", true},  // a registered custom scheme is local
    {"https://dashboard.tavrin.example/dashboard", true},
    {"https://dashboard.tavrin.example/", true},
    {"https://dashboard.tavrin.example/a/b/c.html?x=1&y=2", true},
    {"https://dashboard.tavrin.example/dashboard#section", true},
    {"https://dashboard.tavrin.example/dashboard?q=1#f", true},
    {"https://dashboard.tavrin.example:443/dashboard", true},  // the default port, spelt out
    {"https://DASHBOARD.Tavrin.Example/dashboard", true},
    {"http://dashboard.tavrin.example/dashboard", false},
    {"https://sub.dashboard.tavrin.example/dashboard", false},
    {"https://dashboard.tavrin.example:8443/dashboard", false},
    {"https://other.example/dashboard", false},
    {"https://dashboard.tavrin.example.other.example/", false},
    {"https://dashboard.tavrin.examplex/", false},
    {"wss://dashboard.tavrin.example/", false},
    {"about:blank", false},
    {"data:text/html,hi", false},
    {"file:///dashboard", false},
};

// The third argument is the window label and the fourth the web view label; grants name only
// windows, so only window "main" can be admitted, and only for origins marked as admitted.
TEST(PermissionCheckTest, EveryCommandByOriginAndWindow) {
  for (const OriginCase& c : kOrigins) {
    Origin origin = origin_of(c.page);
    for (const std::string& command : expected_commands()) {
      auto in_main = check_command(acl(), command, "main", "main", origin);
      if (c.admitted) {
        ASSERT_TRUE(in_main.has_value())
            << c.page << " " << command << ": " << in_main.error().message;
        // Exactly one grant matches, because a given origin is either local or remote and each
        // command holds one grant of each kind.
        ASSERT_EQ(in_main->size(), 1u) << c.page << " " << command;
      } else {
        ASSERT_FALSE(in_main.has_value()) << c.page << " " << command;
        ASSERT_EQ(in_main.error().message, "Command " + command + " not allowed by ACL");
      }
      auto elsewhere = check_command(acl(), command, "other", "other", origin);
      ASSERT_FALSE(elsewhere.has_value()) << c.page << " " << command;
      ASSERT_EQ(elsewhere.error().message, "Command " + command + " not allowed by ACL");
      // A web view label alone admits nothing: no web-view patterns are granted.
      ASSERT_FALSE(check_command(acl(), command, "other", "main", origin).has_value());
    }
    // All of these carry the "plugin:" prefix, so they fail with the "not allowed by ACL" message,
    // including "plugin:app" with no command part, unlike the unprefixed names in
    // NamesWithoutThePrefixAreNotFound.
    for (const char* command : kRefused) {
      for (const char* window : {"main", "other"}) {
        auto refused = check_command(acl(), command, window, window, origin);
        ASSERT_FALSE(refused.has_value()) << c.page << " " << command;
        EXPECT_EQ(refused.error().message,
                  std::string("Command ") + command + " not allowed by ACL");
      }
    }
  }
}

// The returned list points at the grant that matched, so its origin kind shows which of the
// command's two grants admitted the page.
TEST(PermissionCheckTest, TheLocalGrantAdmitsLocalPagesAndTheRemoteOneDashboardPages) {
  auto local =
      check_command(acl(), "plugin:app|version", "main", "main", origin_of("tavrin://localhost/"));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ((*local)[0]->origin, Origin::Kind::kLocal);
  auto remote = check_command(acl(), "plugin:app|version", "main", "main",
                              origin_of("https://dashboard.tavrin.example/dashboard"));
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ((*remote)[0]->origin, Origin::Kind::kRemote);
}

// Names lacking the "plugin:" prefix, including the empty name and "plugin|app|version", fail with
// "not found" rather than "not allowed".
TEST(PermissionCheckTest, NamesWithoutThePrefixAreNotFound) {
  for (const char* name : {"open_url", "version", "app|version", "", "plugin|app|version"}) {
    auto result = check_command(acl(), name, "main", "main", origin_of("tavrin://localhost/"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, std::string("Command ") + name + " not found");
  }
}

TEST(PermissionCheckTest, ADenyEntryWinsOverAnAllowEntry) {
  // A copy, so the shared list returned by acl() stays unchanged for the other tests.
  AllowList list = acl();
  list.denied["plugin:app|version"] = list.allowed["plugin:app|version"];
  list.denied["plugin:app|version"].erase(
      list.denied["plugin:app|version"].begin());  // remote only
  auto dashboard = origin_of("https://dashboard.tavrin.example/dashboard");
  auto denied = check_command(list, "plugin:app|version", "main", "main", dashboard);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message, "Command plugin:app|version not allowed by ACL");
  EXPECT_TRUE(
      check_command(list, "plugin:app|version", "main", "main", origin_of("tavrin://localhost/"))
          .has_value());
  // The deny entry covers only "plugin:app|version"; another command from the same group is still
  // admitted for the dashboard.
  EXPECT_TRUE(check_command(list, "plugin:app|name", "main", "main", dashboard).has_value());
}

// With no frontend URL, only the "tavrin" scheme on host "localhost" is local; a frontend URL also
// makes local any page under the same scheme, host, port and path prefix, so another path or port
// is remote.
TEST(OriginTest, ClassifiesByLocalOriginFrontendAndCustomSchemes) {
  LocalOrigins none{"tavrin", "localhost", std::nullopt, {}};
  auto classify = [](std::string_view page, const LocalOrigins& local) {
    return classify_origin(url::Url::parse(page).value(), local).kind;
  };
  EXPECT_EQ(classify("tavrin://localhost/a", none), Origin::Kind::kLocal);
  EXPECT_EQ(classify("tavrin://other/a", none), Origin::Kind::kRemote);
  EXPECT_EQ(classify("http://localhost/a", none), Origin::Kind::kRemote);

  LocalOrigins frontend{
      "tavrin", "localhost", url::Url::parse("http://127.0.0.1:1430/app/").value(), {}};
  EXPECT_EQ(classify("http://127.0.0.1:1430/app/page.html", frontend), Origin::Kind::kLocal);
  EXPECT_EQ(classify("http://127.0.0.1:1430/other/", frontend), Origin::Kind::kRemote);
  EXPECT_EQ(classify("http://127.0.0.1:1431/app/", frontend), Origin::Kind::kRemote);

  Origin remote = classify_origin(url::Url::parse("https://x.example/p?q").value(), none);
  ASSERT_TRUE(remote.url);
  // A remote origin keeps the full page URL, query included.
  EXPECT_EQ(remote.url->href(), "https://x.example/p?q");
}

// Components left out of a pattern match anything, such as userinfo; an empty or "/" path becomes
// "*"; port 443 equals the https default; "*." needs at least one extra label. The bad patterns
// lack a scheme or a host, or leave an IPv6 bracket open.
TEST(UrlPatternTest, StringFormDefaultsAndExplicitComponents) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://h.example", "https://h.example/any/path?q#f", true},  // empty path -> "*"
      {"https://h.example/", "https://h.example/x", true},            // "/" -> "*"
      {"https://h.example/app/*", "https://h.example/app/x", true},
      {"https://h.example/app/*", "https://h.example/application", false},
      {"https://h.example/*?a=1", "https://h.example/x?a=1", true},
      {"https://h.example/*?a=1", "https://h.example/x?a=2", false},
      {"https://h.example/*#top", "https://h.example/x#bottom", false},
      {"https://h.example:8443/*", "https://h.example:8443/", true},
      {"https://h.example:8443/*", "https://h.example/", false},
      {"https://h.example:443/*", "https://h.example/", true},
      {"https://*.h.example/*", "https://a.h.example/", true},
      {"https://*.h.example/*", "https://h.example/", false},
      {"https://h.example/*", "https://user:pw@h.example/", true},  // userinfo left out: any
      {"https://u@h.example/*", "https://h.example/", false},
  };
  for (const Case& c : cases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(url::Url::parse(c.url).value()), c.matches)
        << c.pattern << " vs " << c.url;
  }
  for (const char* bad : {"h.example/*", "://h.example", "https:///path", "https://[::1/"})
    EXPECT_FALSE(UrlPattern::parse(bad).has_value()) << bad;
}

// The whole label must match: "*" takes any run, including an empty one or one spanning '-', and
// '?' takes exactly one character.
TEST(GlobTest, MatchesLabels) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_FALSE(glob_match("main", "mai"));
  EXPECT_TRUE(glob_match("m*n", "main"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("ma?n", "main"));
  EXPECT_FALSE(glob_match("ma?n", "man"));
  EXPECT_TRUE(glob_match("*-*", "a-b-c"));
  EXPECT_FALSE(glob_match("", "x"));
}

// The "plugin:" prefix and a '|' are both required; the group may contain '-', and both parts may
// be empty.
TEST(CommandNameTest, SplitsGroupAndCommand) {
  auto name = split_command("plugin:window-state|save_window_state");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->group, "window-state");
  EXPECT_EQ(name->command, "save_window_state");
  EXPECT_FALSE(split_command("plugin:app"));
  EXPECT_FALSE(split_command("app|version"));
  auto empty = split_command("plugin:|");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->group, "");
  EXPECT_EQ(empty->command, "");
}

// An unknown permission set is named in the error, and an unparseable remote URL pattern makes
// resolution fail.
TEST(AllowListTest, UnknownPermissionSetsAndBadPatternsFail) {
  Capability capability = default_capability(kHost);
  capability.permissions.push_back("opener:default");
  auto unknown = resolve_capability(capability);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown permission set opener:default");

  capability = default_capability(kHost);
  capability.remote_urls = {"not a pattern"};
  EXPECT_FALSE(resolve_capability(capability).has_value());
}

}  // namespace
}  // namespace tavrin::config
