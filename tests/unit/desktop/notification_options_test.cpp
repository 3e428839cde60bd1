/*
 * Tests decoding of notification options from JSON. The shown members are read into optional typed
 * fields, and the whole input object is kept in json. Ids must be integers within the signed
 * 32-bit range, and a member of the wrong type gives a message naming the member and the JSON type
 * it had.
 */
#include "desktop/notification_options.h"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

// The kept json equals the input, including members that are not decoded, such as "extra",
// "silent" and "attachments".
TEST(NotificationOptionsTest, DecodesTheShownMembersAndKeepsTheRest) {
  nlohmann::json options = {{"id", -7},        {"title", "T"},         {"body", "B"},
                            {"icon", "i"},     {"sound", "s"},         {"actionTypeId", "a"},
                            {"channelId", "c"}, {"extra", {{"k", 1}}}, {"silent", true},
                            {"largeBody", nullptr}, {"attachments", nlohmann::json::array()}};
  auto decoded = decode_notification_options(options);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->id, -7);
  EXPECT_EQ(decoded->title, "T");
  EXPECT_EQ(decoded->body, "B");
  EXPECT_EQ(decoded->icon, "i");
  EXPECT_EQ(decoded->sound, "s");
  EXPECT_EQ(decoded->action_type_id, "a");
  EXPECT_EQ(decoded->json, options);

  // Absent and null members are both "not given".
  auto empty = decode_notification_options({{"title", nullptr}, {"id", nullptr}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->title || empty->id || empty->body);
}

// Both ends of the signed 32-bit range and zero are accepted; one past either end, 2^32, a
// fraction and a numeric string are rejected with a message that mentions `id`.
TEST(NotificationOptionsTest, IdsMustFitThirtyTwoBits) {
  for (std::int64_t id : {std::int64_t{2147483647}, std::int64_t{-2147483648}, std::int64_t{0}}) {
    auto decoded = decode_notification_options({{"id", id}});
    ASSERT_TRUE(decoded.has_value()) << id;
    EXPECT_EQ(decoded->id, id);
  }
  for (nlohmann::json id : {nlohmann::json(2147483648LL), nlohmann::json(-2147483649LL),
                            nlohmann::json(4294967296ULL), nlohmann::json(1.5), nlohmann::json("1")}) {
    auto decoded = decode_notification_options({{"id", id}});
    ASSERT_FALSE(decoded.has_value()) << id.dump();
    EXPECT_NE(decoded.error().message.find("`id`"), std::string::npos) << decoded.error().message;
  }
}

// decode_notify_arguments needs an "options" member; its errors start with "invalid notification
// options:" and end with the JSON type name, while a missing member has a message of its own.
TEST(NotificationOptionsTest, WrongTypesNameTheMember) {
  struct Case {
    nlohmann::json args;
    const char* message;
  };
  const Case cases[] = {
      {{{"options", {{"title", 5}}}}, "invalid notification options: `title` must be a string, not integer"},
      {{{"options", {{"body", 4.5}}}}, "invalid notification options: `body` must be a string, not number"},
      {{{"options", {{"icon", {1}}}}}, "invalid notification options: `icon` must be a string, not array"},
      {{{"options", {{"sound", true}}}}, "invalid notification options: `sound` must be a string, not boolean"},
      {{{"options", {{"actionTypeId", {{"a", 1}}}}}},
       "invalid notification options: `actionTypeId` must be a string, not object"},
      {{{"options", "text"}}, "invalid notification options: expected an object, not string"},
      {nlohmann::json::object(), "missing argument `options`"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_notify_arguments(c.args);
    ASSERT_FALSE(decoded.has_value()) << c.args.dump();
    EXPECT_EQ(decoded.error().message, c.message);
  }
}

}  // namespace
}  // namespace tavrin::desktop
