#include "src/navigation_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::navigation {
namespace {

constexpr std::string_view kDashboardHost = "dashboard.tavrin.example";

struct Case {
  std::string uri;
  bool allowed;
  // The exact text the desktop opener must receive; nullopt: not called.
  std::optional<std::string> opened;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.uri; }

class NavigationTable : public testing::TestWithParam<Case> {};

TEST_P(NavigationTable, DecidesAndOpensTheNormalisedUrl) {
  const Case& c = GetParam();
  std::vector<std::string> opened;
  const NavigationContext context{
      .dashboard_host = kDashboardHost,
      .plugins_allow = [](const url::Url&) { return true; },
      .open_outside = [&opened](const std::string& href) -> Status {
        opened.push_back(href);
        return {};
      },
      .engine_upgrades_plain_http = true,
  };

  EXPECT_EQ(allow_navigation(c.uri, context), c.allowed);
  if (c.opened) {
    EXPECT_EQ(opened, std::vector<std::string>{*c.opened});
  } else {
    EXPECT_TRUE(opened.empty()) << "opened " << opened.front();
  }
}

const std::string kOut = "https://dashboard.tavrin.example/dl/update.json";

INSTANTIATE_TEST_SUITE_P(
    EveryEdge, NavigationTable,
    testing::Values(
        // The start URL and its spellings stay.
        Case{"https://dashboard.tavrin.example/dashboard", true, std::nullopt},
        Case{"https://dashboard.tavrin.example:443/dashboard", true, std::nullopt},
        Case{"https://dashboard.tavrin.example:8443/dashboard", true, std::nullopt},
        Case{"https://trader:secret@dashboard.tavrin.example/dashboard", true, std::nullopt},
        Case{"HTTPS://DASHBOARD.Tavrin.EXAMPLE/dashboard", true, std::nullopt},
        // Downloads leave, with the host and default port normalised.
        Case{"https://dashboard.tavrin.example/dl/update.json", false, kOut},
        Case{"https://DASHBOARD.tavrin.example:443/dl/update.json", false, kOut},
        Case{"https://dashboard.tavrin.example/x/../dl/update.json", false, kOut},
        Case{"http://localhost:8080/dl/a%20b?x=1#y", false, "http://localhost:8080/dl/a%20b?x=1#y"},
        // Only web URLs: a share or a remote file under "/dl/" is not a download.
        Case{"file:///dl/report.pdf", false, std::nullopt},
        Case{"smb://other.host/dl/x.desktop", false, std::nullopt},
        Case{"sftp://other.host/dl/run.sh", false, std::nullopt},
        Case{"tavrin://localhost/dl/x", true, std::nullopt},
        // Only the exact four-byte prefix of the parsed path counts.
        Case{"https://dashboard.tavrin.example/dl", true, std::nullopt},
        Case{"https://dashboard.tavrin.example/DL/x", true, std::nullopt},
        Case{"https://dashboard.tavrin.example/%64l/x", true, std::nullopt},
        Case{"https://dashboard.tavrin.example/dl/../dashboard", true, std::nullopt},
        Case{"https://dashboard.tavrin.example/dlx/a", true, std::nullopt},
        // No sub-domain, trailing-dot or look-alike matching.
        Case{"https://www.dashboard.tavrin.example/", false,
             "https://www.dashboard.tavrin.example/"},
        Case{"https://dashboard.tavrin.example./dashboard", false,
             "https://dashboard.tavrin.example./dashboard"},
        Case{"https://dashboard.tavrin.example.evil.example/", false,
             "https://dashboard.tavrin.example.evil.example/"},
        Case{"https://evil.example/?dashboard.tavrin.example", false,
             "https://evil.example/?dashboard.tavrin.example"},
        Case{"https://dashboard.tavrin.example@evil.example/", false,
             "https://dashboard.tavrin.example@evil.example/"},
        Case{"https://xn--bcher-kva.example/", false, "https://xn--bcher-kva.example/"},
        Case{"https://B\xC3\xBC"
             "cher.example/a b",
             false, "https://xn--bcher-kva.example/a%20b"},
        // Local web pages are any other host's (a local-development build
        // keeps them: LocalDevelopmentKeepsLocalPages).
        Case{"http://localhost:1420/app", false, "http://localhost:1420/app"},
        Case{"http://LOCALHOST/", false, "http://localhost/"},
        Case{"https://localhost:8443/", false, "https://localhost:8443/"},
        Case{"http://tavrin.localhost/index.html", false, "http://tavrin.localhost/index.html"},
        Case{"http://127.0.0.1:1420/app", false, "http://127.0.0.1:1420/app"},
        Case{"http://[::1]/", false, "http://[::1]/"},
        Case{"http://other.localhost/", false, "http://other.localhost/"},
        // Mail and messenger links always leave.
        Case{"mailto:desk@tavrin.example?subject=Hi%20there", false,
             "mailto:desk@tavrin.example?subject=Hi%20there"},
        Case{"MAILTO:desk@tavrin.example", false, "mailto:desk@tavrin.example"},
        Case{"tg://resolve?domain=tavrin", false, "tg://resolve?domain=tavrin"},
        Case{"tg:resolve", false, "tg:resolve"},
        // Phone links go to the dialer instead of an error page.
        Case{"tel:+84123456789", false, "tel:+84123456789"},
        // Mail links lose every request to attach a file (mail_link_test
        // has the spellings).
        Case{"mailto:desk@tavrin.example?attach=%2Fetc%2Fpasswd&subject=Hi#?attach=x", false,
             "mailto:desk@tavrin.example?subject=Hi"},
        // Plain http of the dashboard host goes to the engine's rules (the
        // window's own over https, a frame's refused); with a port or user
        // information, which they do not upgrade, it is dropped.
        Case{"http://dashboard.tavrin.example/dashboard?tab=open#row", true, std::nullopt},
        Case{"HTTP://Dashboard.tavrin.example:80/a%20b", true, std::nullopt},
        Case{"http://dashboard.tavrin.example:443/x", false, std::nullopt},
        Case{"http://dashboard.tavrin.example:8080/x", false, std::nullopt},
        Case{"http://trader@dashboard.tavrin.example/x", false, std::nullopt},
        Case{"http://:pw@dashboard.tavrin.example/x", false, std::nullopt},
        Case{"http://dashboard.tavrin.example/dl/app.AppImage", false,
             "https://dashboard.tavrin.example/dl/app.AppImage"},
        // What the engine shows itself stays with it.
        Case{"about:blank", true, std::nullopt}, Case{"about:srcdoc", true, std::nullopt},
        Case{"data:text/html,<p>hi</p>", true, std::nullopt},
        Case{"blob:https://dashboard.tavrin.example/0b5c", true, std::nullopt},
        Case{"javascript:void(0)", true, std::nullopt},
        Case{"tavrin://localhost/index.html", true, std::nullopt},
        // Every other scheme is dropped: nothing shown, nothing opened.
        Case{"view-source:https://dashboard.tavrin.example/dashboard", false, std::nullopt},
        Case{"ftp://other.example/file", false, std::nullopt},
        Case{"file:///etc/passwd", false, std::nullopt},
        Case{"foo:bar", false, std::nullopt}, Case{"ws://evil.example/feed", false, std::nullopt},
        Case{"x-scheme-handler://run", false, std::nullopt},
        // Text that does not parse is left to the engine.
        Case{"http://exa mple.com/", true, std::nullopt}, Case{"https://", true, std::nullopt},
        Case{"http://[::1/", true, std::nullopt}, Case{"no scheme here", true, std::nullopt},
        Case{"", true, std::nullopt}));

TEST(NavigationPolicy, StaysBlockedWhenNothingCanOpenTheUrl) {
  int calls = 0;
  const NavigationContext context{
      .dashboard_host = kDashboardHost,
      .plugins_allow = [](const url::Url&) { return true; },
      .open_outside = [&calls](const std::string&) -> Status {
        ++calls;
        return fail("Launcher \"kde-open\" could not be started: not found in PATH");
      },
  };
  EXPECT_FALSE(allow_navigation("https://news.example/", context));
  EXPECT_EQ(calls, 1);
}

TEST(NavigationPolicy, AsksThePluginsOnlyAboutWhatTheTableAllows) {
  std::vector<std::string> asked;
  int opened = 0;
  bool plugins_answer = true;
  const NavigationContext context{
      .dashboard_host = kDashboardHost,
      .plugins_allow =
          [&](const url::Url& target) {
            asked.push_back(target.href());
            return plugins_answer;
          },
      .open_outside = [&opened](const std::string&) -> Status {
        ++opened;
        return {};
      },
  };

  EXPECT_FALSE(allow_navigation("mailto:a@b.example", context));
  EXPECT_FALSE(allow_navigation("https://dashboard.tavrin.example/dl/x", context));
  EXPECT_TRUE(asked.empty());

  EXPECT_TRUE(allow_navigation("HTTPS://dashboard.tavrin.example:443/a", context));
  plugins_answer = false;
  EXPECT_FALSE(allow_navigation("about:blank", context));
  EXPECT_EQ(asked, (std::vector<std::string>{"https://dashboard.tavrin.example/a", "about:blank"}));
  // A plugin's refusal is a plain block, never a hand-off to the desktop.
  EXPECT_EQ(opened, 2);
}

TEST(NavigationPolicy, BlocksPlainHttpUntilTheEngineHasItsRules) {
  for (bool rules : {false, true}) {
    const NavigationContext context{.dashboard_host = kDashboardHost,
                                    .plugins_allow = [](const url::Url&) { return true; },
                                    .open_outside = {},
                                    .engine_upgrades_plain_http = rules};
    EXPECT_EQ(allow_navigation("http://dashboard.tavrin.example/dashboard", context), rules);
  }
}

TEST(NavigationDecision, LocalDevelopmentKeepsLocalPages) {
  // (address, decision of a local-development build)
  const std::pair<std::string, Decision> cases[] = {
      {"http://localhost:1420/app", Decision::kAllow},
      {"https://LOCALHOST:8443/", Decision::kAllow},
      {"http://tavrin.localhost/index.html", Decision::kAllow},
      {"http://localhost/dl/a", Decision::kOpenOutsideAndBlock},
      {"http://127.0.0.1:1420/app", Decision::kOpenOutsideAndBlock},
      {"http://dashboard.tavrin.example/a", Decision::kUpgradeToHttps},
  };
  for (const auto& [address, decision] : cases) {
    auto target = url::Url::parse(address);
    ASSERT_TRUE(target) << address;
    EXPECT_EQ(decide(*target, kDashboardHost, LocalPages::kInWindow), decision) << address;
    EXPECT_NE(decide(*target, kDashboardHost), Decision::kAllow) << address;
  }
}

TEST(NavigationDecision, UsesTheDashboardHostItIsGiven) {
  auto target = url::Url::parse("https://trade.example.net/dashboard");
  ASSERT_TRUE(target);
  EXPECT_EQ(decide(*target, "trade.example.net"), Decision::kAllow);
  EXPECT_EQ(decide(*target, kDashboardHost), Decision::kOpenOutsideAndBlock);
}

}  // namespace
}  // namespace tavrin::navigation
