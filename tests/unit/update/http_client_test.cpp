/*
 * Checks the status text built from an HTTP code, and how the proxy and no-proxy settings are
 * chosen for a scheme. The environment is passed in as a lookup function, so each case supplies
 * its own variables without touching the process environment.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <map>

namespace tavrin::update {
namespace {

TEST(HttpStatus, TextIsCodeAndStandardPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(204), "204 No Content");
  EXPECT_EQ(status_text(451), "451 Unavailable For Legal Reasons");
  // 299 and 599 fall inside real status classes but have no standard phrase, so the text keeps the
  // code and marks it as unknown.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(ProxyFromEnvironment, ReadsBothCasesAndFallsBackToAllProxy) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Env env;
    const char* scheme;
    const char* proxy;
    const char* no_proxy;
  };
  // The rows fix the precedence. Upper case beats lower case unless it is empty. HTTP_PROXY is
  // never used for https. The scheme's own variable beats ALL_PROXY in either case. NO_PROXY is
  // passed through as written, "*" included.
  const Case cases[] = {
      {{}, "https", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "http://p:1", ""},
      {{{"https_proxy", "http://p:2"}}, "https", "http://p:2", ""},
      {{{"HTTPS_PROXY", "http://up"}, {"https_proxy", "http://low"}}, "https", "http://up", ""},
      // An empty value counts as unset.
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://low"}}, "https", "http://low", ""},
      {{{"HTTP_PROXY", "http://p:3"}}, "https", "", ""},
      {{{"HTTP_PROXY", "http://p:3"}}, "http", "http://p:3", ""},
      {{{"http_proxy", "http://p:4"}}, "http", "http://p:4", ""},
      {{{"ALL_PROXY", "socks5://p:5"}}, "https", "socks5://p:5", ""},
      {{{"all_proxy", "socks5://p:6"}}, "http", "socks5://p:6", ""},
      {{{"ALL_PROXY", "http://all"}, {"https_proxy", "http://own"}}, "https", "http://own", ""},
      {{{"HTTPS_PROXY", "http://p"}, {"NO_PROXY", "h.test,.corp"}},
       "https",
       "http://p",
       "h.test,.corp"},
      {{{"HTTPS_PROXY", "http://p"}, {"no_proxy", "*"}}, "https", "http://p", "*"},
  };
  for (const Case& c : cases) {
    // A name that is not in the case's map yields nullopt, which must count as unset, just like an
    // empty value does.
    EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    ProxyChoice choice = proxy_from_environment(c.scheme, lookup);
    // Describes the case (scheme, variable count and each pair) for the failure messages, so a
    // failing row can be found in the table.
    std::string where = std::string(c.scheme) + " with " + std::to_string(c.env.size()) + " vars";
    for (const auto& [k, v] : c.env) where += " " + k + "=" + v;
    EXPECT_EQ(choice.proxy, c.proxy) << where;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << where;
  }
}

}  // namespace
}  // namespace tavrin::update
