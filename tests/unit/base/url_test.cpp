/*
 * Runs the URL parser against the web-platform-tests urltestdata and percent-encoding tables, then
 * pins the normalisations and error messages the application relies on. run_url_case parses the
 * optional base first and parses the input against it. It then compares only the attributes the
 * case lists, through mismatches, and reparses the produced href to check that serialising is
 * stable. Each helper returns an empty string on success and an accumulated description otherwise,
 * so a single EXPECT_EQ per case reports every difference at once.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "tests/unit/base/wpt_url_data.h"

namespace tavrin::url {
namespace {

using nlohmann::json;
using wpt::load_wpt_cases;

std::string port_text(const Url& url) {
  // An absent port, including a default port the parser drops, becomes "" to match how the test
  // data writes it.
  return url.port() ? std::to_string(*url.port()) : std::string();
}

// Compares every attribute the case lists; returns "" when all match.
std::string mismatches(const Url& url, const json& expected) {
  std::ostringstream out;
  // Attributes missing from the case are skipped, so partial expectations still work; each
  // difference goes on its own indented line.
  const auto check = [&](const char* name, const std::string& actual) {
    if (!expected.contains(name)) return;
    const std::string want = expected[name].get<std::string>();
    if (actual != want)
      out << "\n  " << name << ": got \"" << actual << "\", want \"" << want << '"';
  };
  check("href", url.href());
  check("protocol", url.protocol());
  check("username", std::string(url.username()));
  check("password", std::string(url.password()));
  check("host", url.host());
  check("hostname", std::string(url.hostname()));
  check("port", port_text(url));
  check("pathname", std::string(url.pathname()));
  check("search", std::string(url.search()));
  check("hash", std::string(url.hash()));
  check("origin", url.origin());
  return out.str();
}

// Runs one urltestdata case; returns "" when the result is as expected.
std::string run_url_case(const json& c) {
  const std::string input = c["input"].get<std::string>();
  // base_url starts as a failure so it can be declared outside the branch that fills it; base
  // stays null when the case gives no base string.
  Result<Url> base_url = fail("no base");
  const Url* base = nullptr;
  if (c["base"].is_string()) {
    base_url = Url::parse(c["base"].get<std::string>());
    if (!base_url) return "base does not parse: " + base_url.error().message;
    // base points into base_url, which stays alive through the parse of the input below.
    base = &*base_url;
  }
  const auto url = Url::parse(input, base);
  // value() with a default treats a missing "failure" key as a case that must parse.
  if (c.value("failure", false)) {
    return url ? "parsed as \"" + url->href() + "\", want failure" : "";
  }
  if (!url) return "failed with \"" + url.error().message + "\"";
  std::string problems = mismatches(*url, c);
  // Serialising is stable: the text we produce parses to itself.
  const auto again = Url::parse(url->href());
  // A reparse that fails, or yields different text, is appended to the attribute mismatches rather
  // than replacing them.
  if (!again) {
    problems += "\n  href does not parse again: " + again.error().message;
  } else if (again->href() != url->href()) {
    problems += "\n  href parses again as \"" + again->href() + '"';
  }
  return problems;
}

TEST(UrlConformance, UrlTestData) {
  const json cases = load_wpt_cases("urltestdata.json");
  // The case index is printed so a failure can be located in the data file.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    // Cases with no base are labelled "(none)" so the failure message always names one.
    const std::string base = c["base"].is_string() ? c["base"].get<std::string>() : "(none)";
    EXPECT_EQ(run_url_case(c), "") << "case " << i << ": input \"" << c["input"].get<std::string>()
                                   << "\", base \"" << base << '"';
  }
}

// The query and fragment of a UTF-8 document's URL; other encodings do not
// apply, as this parser only ever encodes queries as UTF-8.
TEST(UrlConformance, PercentEncodingUtf8) {
  for (const json& c : load_wpt_cases("percent-encoding.json")) {
    const std::string input = c["input"].get<std::string>();
    const std::string want = c["output"]["utf-8"].get<std::string>();
    // The same input goes into both query and fragment. Only the "utf-8" entry of the expected
    // output is used.
    const auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url) << input << ": " << url.error().message;
    // search and hash include their leading '?' and '#', hence the prefixed expectations.
    EXPECT_EQ(url->search(), "?" + want) << input;
    EXPECT_EQ(url->hash(), "#" + want) << input;
  }
}

// What the navigation policy and the updater rely on.
TEST(Url, NormalizesWhatTheAppCompares) {
  const struct {
    const char* input;
    const char* href;
    const char* hostname;
    const char* pathname;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"HTTPS://DASHBOARD.Tavrin.EXAMPLE/dashboard", "https://dashboard.tavrin.example/dashboard",
       "dashboard.tavrin.example", "/dashboard", std::nullopt},
      {"https://dashboard.tavrin.example:443/dashboard",
       "https://dashboard.tavrin.example/dashboard", "dashboard.tavrin.example", "/dashboard",
       std::nullopt},
      {"https://dashboard.tavrin.example:08443/dashboard",
       "https://dashboard.tavrin.example:8443/dashboard", "dashboard.tavrin.example", "/dashboard",
       8443},
      {"http://localhost:80/", "http://localhost/", "localhost", "/", std::nullopt},
      // Only the text after the last '@' is the host.
      {"https://dashboard.tavrin.example@evil.example/",
       "https://dashboard.tavrin.example@evil.example/", "evil.example", "/", std::nullopt},
      {"https://a@b@dashboard.tavrin.example/", "https://a%40b@dashboard.tavrin.example/",
       "dashboard.tavrin.example", "/", std::nullopt},
      {"https://b\u00FCcher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
       "/", std::nullopt},
      {"https://dashboard.tavrin.example./dashboard", "https://dashboard.tavrin.example./dashboard",
       "dashboard.tavrin.example.", "/dashboard", std::nullopt},
      {"https://dashboard.tavrin.example%2E/", "https://dashboard.tavrin.example./",
       "dashboard.tavrin.example.", "/", std::nullopt},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", "/", std::nullopt},
      {"http://[0:0::1]:3000/", "http://[::1]:3000/", "[::1]", "/", 3000},
      // Paths are normalised before anyone looks at a "/dl/" prefix.
      {"https://dashboard.tavrin.example\\dl\\update.json",
       "https://dashboard.tavrin.example/dl/update.json", "dashboard.tavrin.example",
       "/dl/update.json", std::nullopt},
      {"https://dashboard.tavrin.example/x/%2e%2E/dl/./a", "https://dashboard.tavrin.example/dl/a",
       "dashboard.tavrin.example", "/dl/a", std::nullopt},
      {"https://dashboard.tavrin.example/%64l/a", "https://dashboard.tavrin.example/%64l/a",
       "dashboard.tavrin.example", "/%64l/a", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
    EXPECT_EQ(url->pathname(), c.pathname) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
  }
}

TEST(Url, KeepsCredentialsOutOfTheHost) {
  // Escapes already in the userinfo are kept as written. The '@' and ':' after the first ':' are
  // escaped into the password, and the host is whatever follows the last '@'.
  const auto url = Url::parse("https://us%65r:p@ss:w@dashboard.tavrin.example/dashboard");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss%3Aw");
  EXPECT_EQ(url->hostname(), "dashboard.tavrin.example");
  EXPECT_EQ(url->host(), "dashboard.tavrin.example");
  // origin carries no credentials.
  EXPECT_EQ(url->origin(), "https://dashboard.tavrin.example");
}

// "a%25b" fails because the host is percent-decoded, giving a '%', before its characters are
// checked. The "sc" scheme is not special, so its host goes through a different character check
// and yields a different message.
TEST(Url, ReportsWhyParsingFailed) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"/dashboard", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/dashboard", "empty host"},
      {"https://:443/", "empty host"},
      {"https://h:65536/", "invalid port number"},
      {"https://h:44x/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3]/", "invalid IPv6 address"},
      {"https://a b/", "invalid domain character"},
      {"https://a%25b/", "invalid domain character"},
      {"sc://a<b/", "invalid host character"},
      {"https://\u0378.net/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    // ASSERT_FALSE stops before error() would be read from a successful result, and prints the
    // href that should not exist.
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().message, c.message) << c.input;
  }
}

TEST(Url, OpaquePathTakesOnlyAFragmentAsRelativeInput) {
  // A mailto URL has no host and an opaque path, so relative input against it may only add a
  // fragment; any other relative text fails.
  const auto base = Url::parse("mailto:support@tavrin.example?subject=x");
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->has_opaque_path());
  EXPECT_FALSE(base->has_host());
  const auto with_fragment = Url::parse("#top", &*base);
  ASSERT_TRUE(with_fragment) << with_fragment.error().message;
  EXPECT_EQ(with_fragment->href(), "mailto:support@tavrin.example?subject=x#top");
  const auto other = Url::parse("other", &*base);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "relative URL with an opaque base");
}

}  // namespace
}  // namespace tavrin::url
