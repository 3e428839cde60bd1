#include "src/navigation_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::navigation {
namespace {

constexpr std::string_view kDashboardHost = "dashboard.tavrin.example";

struct Case {
  std::string uri;
  bool allowed;
  // The exact text the desktop opener must receive; nullopt: not called.
  std::optional<std::string> opened;
  // The address shown instead (the https form of an http page); nullopt: none.
  std::optional<std::string> loaded = std::nullopt;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.uri; }

class NavigationTable : public testing::TestWithParam<Case> {};

TEST_P(NavigationTable, DecidesAndOpensTheNormalisedUrl) {
  const Case& c = GetParam();
  std::vector<std::string> opened;
  std::vector<std::string> loaded;
  const NavigationContext context{
      .dashboard_host = kDashboardHost,
      .plugins_allow = [](const url::Url&) { return true; },
      .open_outside = [&opened](const std::string& href) -> Status {
        opened.push_back(href);
        return {};
      },
      .load_instead = [&loaded](const std::string& href) { loaded.push_back(href); },
  };

  EXPECT_EQ(allow_navigation(c.uri, context), c.allowed);
  if (c.opened) {
    EXPECT_EQ(opened, std::vector<std::string>{*c.opened});
  } else {
    EXPECT_TRUE(opened.empty()) << "opened " << opened.front();
  }
  if (c.loaded) {
    EXPECT_EQ(loaded, std::vector<std::string>{*c.loaded});
  } else {
    EXPECT_TRUE(loaded.empty()) << "loaded " << loaded.front();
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
        // Local hosts stay on any port; loopback addresses do not.
        Case{"http://localhost:1420/app", true, std::nullopt},
        Case{"http://LOCALHOST/", true, std::nullopt},
        Case{"https://localhost:8443/", true, std::nullopt},
        Case{"http://tavrin.localhost/index.html", true, std::nullopt},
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
        // Mail links lose every request to attach a file, however spelled.
        Case{"mailto:desk@tavrin.example?attach=%2Fetc%2Fpasswd&subject=Hi&ATTACHMENT=~/.ssh/id&"
             "%61ttach=x#f",
             false, "mailto:desk@tavrin.example?subject=Hi#f"},
        Case{"mailto:?attach=/home/trader/.ssh/id_ed25519", false, "mailto:"},
        Case{"mailto:desk@tavrin.example?subject=attach&body=attachment=1&&attachments=2", false,
             "mailto:desk@tavrin.example?subject=attach&body=attachment=1&attachments=2"},
        // Plain http of the dashboard host is shown over https, never as is.
        Case{"http://dashboard.tavrin.example/dashboard?tab=open#row", false, std::nullopt,
             "https://dashboard.tavrin.example/dashboard?tab=open#row"},
        Case{"HTTP://Dashboard.tavrin.example:80/a%20b", false, std::nullopt,
             "https://dashboard.tavrin.example/a%20b"},
        Case{"http://dashboard.tavrin.example:443/x", false, std::nullopt,
             "https://dashboard.tavrin.example/x"},
        Case{"http://dashboard.tavrin.example:8080/x", false, std::nullopt,
             "https://dashboard.tavrin.example:8080/x"},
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
      .load_instead = {},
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
      .load_instead = {},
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

TEST(NavigationDecision, UsesTheDashboardHostItIsGiven) {
  auto target = url::Url::parse("https://trade.example.net/dashboard");
  ASSERT_TRUE(target);
  EXPECT_EQ(decide(*target, "trade.example.net"), Decision::kAllow);
  EXPECT_EQ(decide(*target, kDashboardHost), Decision::kOpenOutsideAndBlock);
}

}  // namespace
}  // namespace tavrin::navigation
