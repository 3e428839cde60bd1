/*
 * Tests how the desktop notification plugin answers commands. Both permission queries always
 * report granted. Commands it does not serve come back as an empty optional rather than an error.
 * Action types are stored by id, and a later registration of the same id replaces the earlier one.
 * A malformed registration answers with an error and stores nothing.
 */
#include "plugins/notification_plugin.h"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

// The context names the "main" window and page and uses a default-constructed app handle.
shell::CommandContext context() {
  return shell::CommandContext{shell::AppHandle(), "main", "main"};
}

TEST(NotificationPluginTest, PermissionIsAlwaysGranted) {
  NotificationPlugin plugin;
  // Two rounds show that a request does not change the answers that follow it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(plugin.handle_command("request_permission", {}, context())->value(), "granted");
    EXPECT_EQ(plugin.handle_command("is_permission_granted", {}, context())->value(), true);
  }
}

TEST(NotificationPluginTest, MobileCommandsAreNotAnswered) {
  NotificationPlugin plugin;
  for (const char* command :
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "list_channels", "permission_state", "show"})
    EXPECT_FALSE(plugin.handle_command(command, {}, context()).has_value()) << command;
}

TEST(NotificationPluginTest, KeepsRegisteredActionTypes) {
  NotificationPlugin plugin;
  nlohmann::json reply = {{"id", "reply"},
                          {"actions", {{{"id", "ok"}, {"title", "OK"}, {"foreground", true}}}}};
  auto stored = plugin.handle_command("register_action_types", {{"types", {reply}}}, context());
  // The outer optional says the command was handled; the inner result says it succeeded.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(plugin.action_type("reply"), reply);
  EXPECT_TRUE(plugin.action_type("other").is_null());

  // A later registration of the same id replaces it.
  nlohmann::json replaced = {{"id", "reply"}, {"actions", nlohmann::json::array()}};
  plugin.handle_command("register_action_types", {{"types", {replaced}}}, context());
  EXPECT_EQ(plugin.action_type("reply"), replaced);
}

TEST(NotificationPluginTest, MalformedActionTypesChangeNothing) {
  NotificationPlugin plugin;
  // Each case is wrong in one way: no types, types not a list, an entry that is not an object, an
  // entry without an id, a numeric id, and a second entry whose actions are not a list.
  const nlohmann::json cases[] = {
      nlohmann::json::object(),   {{"types", "x"}},
      {{"types", {1}}},           {{"types", {{{"actions", nlohmann::json::array()}}}}},
      {{"types", {{{"id", 5}}}}}, {{"types", {{{"id", "a"}}, {{"id", "b"}, {"actions", "x"}}}}},
  };
  for (const nlohmann::json& args : cases) {
    auto result = plugin.handle_command("register_action_types", args, context());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value()) << args.dump();
  }
  // The last case's first entry, "a", is valid on its own yet is not stored, so one bad entry
  // rejects the whole list.
  EXPECT_TRUE(plugin.action_type("a").is_null());
}

}  // namespace
}  // namespace tavrin::desktop
