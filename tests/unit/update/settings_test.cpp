/*
 * Checks how JSON updater sections are turned into UpdaterSettings. parse_updater_settings must
 * default every absent switch to false, ignore unknown keys, accept each switch under a camelCase
 * and a hyphenated key, and reject malformed input with an exact message. read_updater_settings is
 * also used because it adds the transport rule: an endpoint that is not https fails unless
 * insecure transport is switched on.
 */
#include "update/settings.h"

#include <gtest/gtest.h>


namespace tavrin::update {
namespace {

using nlohmann::json;

// Compared verbatim with the error read_updater_settings gives when an endpoint breaks the https
// rule.
constexpr const char* kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

TEST(UpdaterSettings, DefaultsEveryAbsentSwitchToOff) {
  // someFutureKey and the unknown content of `windows` must not fail parsing; only endpoints and
  // pubkey carry values here.
  auto s = parse_updater_settings(json::parse(R"({
      "endpoints": ["https://h.test/dl/update.json"], "pubkey": "cHVi",
      "windows": {"installMode": "passive"}, "someFutureKey": 1})"));
  // gtest evaluates a streamed message only when the assertion fails, so s.error() is reached only
  // for an error result.
  ASSERT_TRUE(s.has_value()) << s.error().message;
  ASSERT_EQ(s->endpoints.size(), 1u);
  EXPECT_EQ(s->endpoints[0].href(), "https://h.test/dl/update.json");
  EXPECT_EQ(s->pubkey, "cHVi");
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(s->dangerous_accept_invalid_certs);
  EXPECT_FALSE(s->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(s->require_signed_version);
  EXPECT_FALSE(s->allow_downgrades);
}

TEST(UpdaterSettings, AcceptsCamelCaseAndHyphenatedSwitches) {
  using Field = bool UpdaterSettings::*;
  // Each row pairs the two accepted spellings of a switch with the member that both spellings must
  // set.
  const std::tuple<const char*, const char*, Field> switches[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdaterSettings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &UpdaterSettings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdaterSettings::dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &UpdaterSettings::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
  };
  // Each spelling, given alone, must set its own member and no other. The inner loop counts the
  // switches that are on across the whole table, so a key wired to the wrong member fails either
  // at 109 or here.
  for (auto [camel, hyphen, field] : switches) {
    for (const char* key : {camel, hyphen}) {
      json section = {{"pubkey", "k"}, {key, true}};
      auto s = parse_updater_settings(section);
      ASSERT_TRUE(s.has_value()) << key << ": " << s.error().message;
      EXPECT_TRUE((*s).*field) << key;
      int on = 0;
      for (auto [c, h, f] : switches) on += (*s).*f ? 1 : 0;
      EXPECT_EQ(on, 1) << key << " switched on another setting too";
    }
    // Both spellings in one section count as a duplicate field, even when their values conflict.
    // The message names the camelCase spelling.
    json both = {{"pubkey", "k"}, {camel, true}, {hyphen, false}};
    auto s = parse_updater_settings(both);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "duplicate field `" + std::string(camel) + "`");
  }
}

TEST(UpdaterSettings, RejectsMalformedSections) {
  struct Case {
    const char* section;
    const char* message;
  };
  // Each message is pinned whole. Type errors quote the offending value and the expected kind. An
  // explicit null pubkey reads as missing, and a top-level array is reported without a field name.
  const Case cases[] = {
      {R"({"endpoints": ["https://h.test/u.json"]})", "missing field `pubkey`"},
      {R"({"pubkey": null})", "missing field `pubkey`"},
      {R"({"pubkey": 5})", "invalid type for `pubkey`: integer `5`, expected a string"},
      {R"({"pubkey": "k", "endpoints": "https://h.test"})",
       "invalid type for `endpoints`: string \"https://h.test\", expected a sequence"},
      {R"({"pubkey": "k", "endpoints": [1]})",
       "invalid type for `endpoints`: integer `1`, expected a URL string"},
      {R"({"pubkey": "k", "endpoints": ["/dl/update.json"]})",
       "invalid value for `endpoints`: relative URL without a base"},
      {R"({"pubkey": "k", "allowDowngrades": "yes"})",
       "invalid type for `allowDowngrades`: string \"yes\", expected a boolean"},
      {R"({"pubkey": "k", "windows": []})", "invalid type for `windows`: sequence, expected a map"},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    auto s = parse_updater_settings(json::parse(c.section));
    ASSERT_FALSE(s.has_value()) << c.section;
    EXPECT_EQ(s.error().message, c.message) << c.section;
  }
}

TEST(UpdaterSettings, EveryEndpointMustUseHttpsUnlessInsecureTransportIsAllowed) {
  struct Case {
    const char* section;
    bool valid;
  };
  // An empty endpoint list passes because there is nothing to check. A single http entry fails a
  // mixed list. Either spelling of the insecure switch lets http through.
  const Case cases[] = {
      {R"({"pubkey": "k", "endpoints": ["https://a.test/u", "https://b.test/u"]})", true},
      {R"({"pubkey": "k", "endpoints": []})", true},
      {R"({"pubkey": "k", "endpoints": ["https://a.test/u", "http://b.test/u"]})", false},
      {R"({"pubkey": "k", "endpoints": ["ftp://a.test/u"]})", false},
      {R"({"pubkey": "k", "endpoints": ["http://a.test/u"],
           "dangerousInsecureTransportProtocol": true})",
       true},
      {R"({"pubkey": "k", "endpoints": ["http://a.test/u"],
           "dangerous-insecure-transport-protocol": true})",
       true},
  };
  for (const Case& c : cases) {
    // read_updater_settings is used because it is the call that applies the transport rule. Every
    // failing case here must fail with kInsecure and not with a parse error.
    auto status = read_updater_settings(json::parse(c.section));
    EXPECT_EQ(status.has_value(), c.valid) << c.section;
    if (!status) {
      EXPECT_EQ(status.error().message, kInsecure);
    }
  }
}

}  // namespace
}  // namespace tavrin::update
