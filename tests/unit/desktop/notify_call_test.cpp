/*
 * Tests how decoded notification options and a NotifyContext become the argument list of a
 * notification call, how icon names are screened, and how the body is escaped for servers that
 * take markup. decoded() turns a JSON literal into options, and each case compares the whole
 * NotifyArguments result, so the constant 0 and -1 fields and the desktop entry are checked in
 * every case.
 */
#include "desktop/notify_call.h"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

// A decode failure records a non-fatal failure and falls back to default options, so the remaining
// cases still run.
NotificationOptions decoded(const nlohmann::json& options) {
  auto result = decode_notification_options(options);
  EXPECT_TRUE(result.has_value()) << options.dump();
  return result.value_or(NotificationOptions{});
}

TEST(NotifyCallTest, ArgumentsFollowTheOptions) {
  const nlohmann::json trade = {
      {"id", "trade"},
      {"actions",
       {{{"id", "buy"}, {"title", "Buy"}}, {{"id", "sell"}, {"title", "Sell"}, {"input", true}}}}};
  // Traced: {"id":"x"} gives "x","", the entry with no id and the bare 5 are skipped, and
  // {"id":"y","title":3} gives "y","" because a non-string title becomes empty.
  const nlohmann::json odd_type = {
      {"id", "odd"}, {"actions", {{{"id", "x"}}, {{"title", "no id"}}, 5, {{"id", "y"}, {"title", 3}}}}};
  using Actions = std::vector<std::string>;
  // Every notification names our desktop entry.
  const std::string kEntry = "com.example.trading";
  // A null type means no action type is registered for the options' actionTypeId.
  struct Case {
    const char* what;
    nlohmann::json options;
    bool followed;
    const nlohmann::json* type;
    NotifyArguments want;
  };
  // Actions are flattened id/title pairs: a followed notification ends with "default" and an empty
  // title, and a type's actions come first, but only when the notification is followed. The icon
  // falls back to the context's first name and the title to its second.
  const Case cases[] = {
      {"title and body",
       {{"title", "A"}, {"body", "B"}},
       false,
       nullptr,
       {"tavrin-trading", 0, "tavrin-trading", "A", "B", {}, std::nullopt, -1, kEntry}},
      {"no title: the product name, no body: empty",
       nlohmann::json::object(),
       false,
       nullptr,
       {"tavrin-trading", 0, "tavrin-trading", "Tavrin Trading", "", {}, std::nullopt, -1, kEntry}},
      {"sound adds its hint",
       {{"title", "S"}, {"sound", "bell"}},
       false,
       nullptr,
       {"tavrin-trading", 0, "tavrin-trading", "S", "", {}, "bell", -1, kEntry}},
      {"icon-theme name",
       {{"icon", "mail-unread"}},
       false,
       nullptr,
       {"tavrin-trading", 0, "mail-unread", "Tavrin Trading", "", {}, std::nullopt, -1, kEntry}},
      {"a path falls back",
       {{"icon", "/home/t/x.png"}},
       false,
       nullptr,
       {"tavrin-trading", 0, "tavrin-trading", "Tavrin Trading", "", {}, std::nullopt, -1, kEntry}},
      {"followed: default last",
       {{"title", "F"}},
       true,
       nullptr,
       {"tavrin-trading", 0, "tavrin-trading", "F", "", Actions{"default", ""}, std::nullopt, -1,
        kEntry}},
      {"followed with a type: its pairs first",
       {{"actionTypeId", "trade"}},
       true,
       &trade,
       {"tavrin-trading", 0, "tavrin-trading", "Tavrin Trading", "",
        Actions{"buy", "Buy", "sell", "Sell", "default", ""}, std::nullopt, -1, kEntry}},
      {"a type but not followed: no actions",
       {{"actionTypeId", "trade"}},
       false,
       &trade,
       {"tavrin-trading", 0, "tavrin-trading", "Tavrin Trading", "", {}, std::nullopt, -1, kEntry}},
      {"actions without a string id are skipped",
       {{"actionTypeId", "odd"}},
       true,
       &odd_type,
       {"tavrin-trading", 0, "tavrin-trading", "Tavrin Trading", "",
        Actions{"x", "", "y", "", "default", ""}, std::nullopt, -1, kEntry}},
  };
  for (const Case& c : cases) {
    NotifyContext context{"tavrin-trading", "Tavrin Trading", kEntry, c.followed, c.type};
    EXPECT_EQ(build_notify_arguments(decoded(c.options), context), c.want) << c.what;
  }
}

// Names of letters, digits and '-', '_', '.', '+' pass; the empty name, slashes, a leading dot,
// spaces, a backslash, a newline, URLs and a 256-character name are rejected.
TEST(NotifyCallTest, OnlyIconThemeNamesAreUsed) {
  for (const char* name : {"x", "mail-unread", "dialog_information", "org.example.App", "gtk+3"})
    EXPECT_TRUE(is_icon_theme_name(name)) << name;
  for (const char* name : {"", "/etc/passwd", "../x", ".hidden", "file:///tmp/a.png",
                           "https://other.example/i.png", "a/b", "a b", "a\\b", "x\n"})
    EXPECT_FALSE(is_icon_theme_name(name)) << name;
  EXPECT_FALSE(is_icon_theme_name(std::string(256, 'a')));
}

// With markup, '<', '>' and '&' become entities while quotes and non-ASCII text stay as they are;
// "&amp;" is escaped again, so the server shows what the page wrote.
TEST(NotifyCallTest, BodyIsEscapedOnlyForMarkupServers) {
  const std::string body = "<b>&</b> <a href=\"https://x/\">x</a> <img src='https://x/i'> 5 > 3";
  EXPECT_EQ(body_for_server(body, false), body);
  EXPECT_EQ(body_for_server(body, true),
            "&lt;b&gt;&amp;&lt;/b&gt; &lt;a href=\"https://x/\"&gt;x&lt;/a&gt; "
            "&lt;img src='https://x/i'&gt; 5 &gt; 3");
  // An entity the page wrote is shown as written, not decoded.
  EXPECT_EQ(body_for_server("&amp;", true), "&amp;amp;");
  EXPECT_EQ(body_for_server("Đang cập nhật…", true), "Đang cập nhật…");
}

}  // namespace
}  // namespace tavrin::desktop
