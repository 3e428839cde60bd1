/*
 * Checks the two content-blocking rules that plain_http_rules builds for one host: the first turns
 * top-frame document loads into HTTPS, the second blocks document loads in child frames. Each
 * rule's url-filter is compiled with std::regex and tried against sample addresses, so the test
 * pins which ports, credentials and lookalike hosts each filter accepts.
 */
#include "src/plain_http_rules.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

namespace tavrin::navigation {
namespace {

TEST(PlainHttpRules, UpgradeTheWindowAndRefuseFramesOnTheDashboardHostOnly) {
  const auto rules = nlohmann::json::parse(plain_http_rules("dashboard.tavrin.example"));
  ASSERT_EQ(rules.size(), 2u) << rules;
  const auto& top = rules[0];
  const auto& frames = rules[1];
  EXPECT_EQ(top["action"], nlohmann::json({{"type", "make-https"}}));
  EXPECT_EQ(top["trigger"]["load-context"], nlohmann::json({"top-frame"}));
  EXPECT_EQ(frames["action"], nlohmann::json({{"type", "block"}}));
  EXPECT_EQ(frames["trigger"]["load-context"], nlohmann::json({"child-frame"}));
  for (const auto& rule : rules)
    EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json({"document"}));

  // The engine matches case-insensitively, as ECMAScript does with /i.
  const std::regex upgraded(top["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
  const std::regex refused(frames["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
  // (address, upgraded in the window, refused in a frame)
  const std::tuple<std::string, bool, bool> cases[] = {
      {"http://dashboard.tavrin.example/x?y#z", true, true},
      {"http://dashboard.tavrin.example:8080/x", false, true},
      {"http://trader:pw@dashboard.tavrin.example/x", false, true},
      {"https://dashboard.tavrin.example/x", false, false},
      {"http://dashboardxtavrin.example/x", false, false},
      {"http://dashboard.tavrin.example.evil.example/x", false, false},
      {"http://evil.example/http://dashboard.tavrin.example/", false, false},
      {"http://sub.dashboard.tavrin.example/x", false, false},
  };
  // regex_search rather than regex_match is used, so each filter has to anchor itself. The rows
  // show what the two filters accept. A bare http address on exactly this host is upgraded. One
  // with a port or user info is only refused in frames. https addresses, lookalike hosts, the host
  // inside a path, and subdomains match neither filter.
  for (const auto& [address, upgrade, refuse] : cases) {
    EXPECT_EQ(std::regex_search(address, upgraded), upgrade) << address;
    EXPECT_EQ(std::regex_search(address, refused), refuse) << address;
  }
}

}  // namespace
}  // namespace tavrin::navigation
