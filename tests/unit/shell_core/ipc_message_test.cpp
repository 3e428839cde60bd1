#include "shell/ipc_message.h"

#include <gtest/gtest.h>

namespace tavrin::shell {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::string message(std::string_view args_member) {
  return std::string(R"({"key":")") + std::string(kKey) + R"(","cmd":"plugin:app|version")" +
         std::string(args_member) + "}";
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CommandCallTest, AcceptsWellFormedCallsWithTheLaunchKey) {
  struct Case {
    std::string text;
    nlohmann::json args;
  };
  const Case cases[] = {
      {message(R"(,"args":{"a":1})"), {{"a", 1}}},
      {message(""), nlohmann::json::object()},
      {message(R"(,"args":null)"), nlohmann::json::object()},
      // Brackets inside strings are text, not nesting.
      {message(R"(,"args":{"s":")" + std::string(500, '[') + "\"}"),
       {{"s", std::string(500, '[')}}},
      // The outer object and `args` count: 126 more levels are allowed.
      {message(R"(,"args":{"d":)" + nested(126) + "}"),
       {{"d", nlohmann::json::parse(nested(126))}}},
  };
  for (const Case& c : cases) {
    auto call = parse_command_call(c.text, kKey);
    ASSERT_TRUE(call.has_value()) << c.text.substr(0, 120);
    EXPECT_EQ(call->command, "plugin:app|version");
    EXPECT_EQ(call->args, c.args);
  }
}

TEST(CommandCallTest, DropsEverythingElse) {
  std::string big_args = R"(,"args":{"s":")" + std::string(kMaxMessageBytes, 'x') + "\"}";
  const std::string cases[] = {
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      message(R"(,"args":{})") + "x",  // trailing garbage
      R"({"cmd":"plugin:app|version","args":{}})",
      R"({"key":null,"cmd":"plugin:app|version"})",
      R"({"key":12,"cmd":"plugin:app|version"})",
      R"({"key":"0123456789abcdef0123456789abcdee","cmd":"plugin:app|version"})",
      R"({"key":"0123456789abcdef0123456789abcdef0","cmd":"plugin:app|version"})",
      R"({"key":"0123456789abcdef","cmd":"plugin:app|version"})",
      R"({"key":"","cmd":"plugin:app|version"})",
      R"({"key":"0123456789abcdef0123456789abcdef"})",
      R"({"key":"0123456789abcdef0123456789abcdef","cmd":7})",
      message(R"(,"args":[1])"),
      message(R"(,"args":"x")"),
      message(R"(,"args":0)"),
      message(big_args),
      message(R"(,"args":{"d":)" + nested(127) + "}"),
      nested(100000),
  };
  for (const std::string& text : cases)
    EXPECT_FALSE(parse_command_call(text, kKey).has_value()) << text.substr(0, 120);
}

TEST(CommandCallTest, SizeCapIsOnTheWholeText) {
  std::string args = R"(,"args":{"s":")";
  std::string text = message(args + "\"}");
  std::string filler(kMaxMessageBytes - text.size(), 'x');
  std::string at_cap = message(args + filler + "\"}");
  ASSERT_EQ(at_cap.size(), kMaxMessageBytes);
  EXPECT_TRUE(parse_command_call(at_cap, kKey).has_value());
  EXPECT_FALSE(parse_command_call(message(args + filler + "x\"}"), kKey).has_value());
}

TEST(CommandCallTest, AnswersWithInvalidUtf8AreWrittenNotThrown) {
  nlohmann::json value = {{"title", std::string("a\xff"
                                                "b")}};
  EXPECT_EQ(to_json_text(value),
            "{\"title\":\"a\xef\xbf\xbd"
            "b\"}");
  EXPECT_EQ(to_json_text(nullptr), "null");
}

}  // namespace
}  // namespace tavrin::shell
