#include "src/deep_link.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

constexpr const char* kHost = "dashboard.tavrin.example";

TEST(DeepLink, LinksBecomeDashboardAddresses) {
  struct Case {
    const char* link;
    const char* want;
  };
  const Case cases[] = {
      {"tavrin-trading://dashboard/orders?id=5",
       "https://dashboard.tavrin.example/dashboard/orders?id=5"},
      {"tavrin-trading://dashboard/orders?id=5#row-2",
       "https://dashboard.tavrin.example/dashboard/orders?id=5#row-2"},
      {"TAVRIN-TRADING://dashboard", "https://dashboard.tavrin.example/dashboard"},
      {"tavrin-trading://dl/x",
       "https://dashboard.tavrin.example/dl/x"},  // the policy sends it out
      {"tavrin-trading:///dashboard/orders", "https://dashboard.tavrin.example/dashboard/orders"},
      {"tavrin-trading:dashboard/orders", "https://dashboard.tavrin.example/dashboard/orders"},
      {"tavrin-trading://", "https://dashboard.tavrin.example/"},
      {"tavrin-trading://dashboard/a%20b?q=%C3%A1",
       "https://dashboard.tavrin.example/dashboard/a%20b?q=%C3%A1"},
      // Whatever the path holds, the host stays the dashboard's.
      {"tavrin-trading:////evil.test/x", "https://dashboard.tavrin.example//evil.test/x"},
      {"tavrin-trading://x/..%2F..%2F@evil.test",
       "https://dashboard.tavrin.example/x/..%2F..%2F@evil.test"},
      {"tavrin-trading://x/\\evil.test/", "https://dashboard.tavrin.example/x//evil.test/"},
      // Dot segments stop at the link's first segment, which stays the first.
      {"tavrin-trading://dashboard/../../../etc/passwd",
       "https://dashboard.tavrin.example/dashboard/etc/passwd"},
  };
  for (const Case& c : cases) {
    auto target = deep_link_target(c.link, kHost);
    ASSERT_TRUE(target) << c.link << ": " << target.error().message;
    EXPECT_EQ(*target, c.want) << c.link;
  }
}

TEST(DeepLink, EverythingElseIsNoLink) {
  const char* arguments[] = {
      "tavrin://localhost/index.html",
      "https://evil.test",
      "file:///etc/passwd",
      "https://dashboard.tavrin.example/dashboard",  // the plain address is no deep link either
      "tavrin-trading-evil://dashboard",
      "tavrin-tradin://x",
      "--from-second",
      "",
      "dashboard/orders",
      "tavrin-trading://user:secret@dashboard/",
      "tavrin-trading://dashboard:8443/",
      "javascript:alert(1)",
  };
  for (const char* argument : arguments) {
    auto target = deep_link_target(argument, kHost);
    EXPECT_FALSE(target) << argument << " → " << target.value_or("");
  }
}

TEST(DeepLink, IgnoredArgumentLineIsOneLineOfPlainText) {
  EXPECT_EQ(
      ignored_argument_line("https://evil.test", "not a tavrin-trading:// link"),
      "tavrin-trading: ignoring argument \"https://evil.test\": not a tavrin-trading:// link");
  // Control characters (a terminal escape, a line break), quotes and
  // invalid bytes cannot end the line or reach the terminal as they are.
  EXPECT_EQ(ignored_argument_line("a\x1b]0;x\x07\nb\"\xFF", "r"),
            "tavrin-trading: ignoring argument \"a\\x1B]0;x\\x07\\x0Ab\\x22\xEF\xBF\xBD\": r");
}

}  // namespace
}  // namespace tavrin::app
