/*
 * Tests parsing of a page's command message. The message must be a JSON object whose key matches
 * the launch key and whose cmd is a string; args is optional but, when present, must be an object
 * or null. Messages that break a size cap or a nesting depth cap are dropped. Answers with invalid
 * UTF-8 are written with replacements instead of throwing. Integer arguments stay integers while
 * signals interrupt the parse.
 */
#include "shell/ipc_message.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace tavrin::shell {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// The args member is spliced in with its leading comma, or left out when empty.
std::string message(std::string_view args_member) {
  return std::string(R"({"key":")") + std::string(kKey) + R"(","cmd":"plugin:app|version")" +
         std::string(args_member) + "}";
}

// Builds depth nested empty arrays, for example "[[]]" for 2.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CommandCallTest, AcceptsWellFormedCallsWithTheLaunchKey) {
  struct Case {
    std::string text;
    nlohmann::json args;
  };
  // Missing and null args both become an empty object. For depth, the outer object and args are
  // two levels, so 126 more make 128 and pass, while the 127 further down is rejected.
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
  // The string value alone is kMaxMessageBytes long, so the whole message passes the cap.
  std::string big_args = R"(,"args":{"s":")" + std::string(kMaxMessageBytes, 'x') + "\"}";
  // The key cases differ from the launch key by one character, by one extra character, by being
  // half as long, or by being empty; each is dropped.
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
  // The filler is sized so the message is exactly kMaxMessageBytes; one more x below puts it one
  // byte over.
  std::string filler(kMaxMessageBytes - text.size(), 'x');
  std::string at_cap = message(args + filler + "\"}");
  ASSERT_EQ(at_cap.size(), kMaxMessageBytes);
  EXPECT_TRUE(parse_command_call(at_cap, kKey).has_value());
  EXPECT_FALSE(parse_command_call(message(args + filler + "x\"}"), kKey).has_value());
}

TEST(CommandCallTest, AnswersWithInvalidUtf8AreWrittenNotThrown) {
  nlohmann::json value = {{"title", std::string("a\xff"
                                                "b")}};
  // The invalid byte 0xFF is written as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(to_json_text(value),
            "{\"title\":\"a\xef\xbf\xbd"
            "b\"}");
  EXPECT_EQ(to_json_text(nullptr), "null");
}

// What the web engine's thread-suspend handler does to errno on the main
// thread, where page calls are parsed.
void leave_errno_interrupted(int) { errno = EINTR; }

TEST(CommandCallTest, NumbersStayIntegersWhileSignalsInterruptTheParse) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = leave_errno_interrupted;
  sigemptyset(&action.sa_mask);
  // The previous handler is kept so that it can be restored after the test.
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  std::string bytes = "[";
  // Taking i modulo 256 keeps every value in 0 to 255, so each one must parse as an unsigned
  // integer.
  for (int i = 0; i < 60000; ++i) bytes += (i ? "," : "") + std::to_string(i % 256);
  bytes += "]";
  const std::string text = message(R"(,"args":{"bytes":)" + bytes + "}");

  const pthread_t parser = pthread_self();
  std::atomic<bool> done{false};
  // This thread signals the parsing thread over and over until the rounds end, so interrupts land
  // in the middle of number parsing.
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(parser, SIGUSR2);
      std::this_thread::yield();
    }
  });
  int damaged = 0;
  for (int round = 0; round < 30; ++round) {
    auto call = parse_command_call(text, kKey);
    ASSERT_TRUE(call.has_value());
    // Any item that did not come back as an unsigned integer counts as damaged.
    for (const nlohmann::json& item : call->args["bytes"]) damaged += item.is_number_unsigned() ? 0 : 1;
  }
  done = true;
  interrupter.join();
  sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(damaged, 0) << "numbers parsed as floats";
}

}  // namespace
}  // namespace tavrin::shell
