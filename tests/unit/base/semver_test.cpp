/*
 * Exercises the semver parser, its canonical printer and its ordering through table-driven gtest
 * cases. must_parse wraps parse so that a bad literal records a non-fatal failure carrying the
 * parser's message, yet still hands back a default Version so the rest of the test keeps running.
 * The rejection table pins each error message word for word, so rewording a message in the parser
 * breaks this test. The comparison table lists pairs in strictly ascending order and checks both
 * directions, so an asymmetric compare is caught.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

namespace tavrin::semver {
namespace {

Version must_parse(std::string_view text) {
  auto v = parse(text);
  // error() is read only on the failure branch of the conditional, so a successful parse never
  // touches it.
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  // value_or lets the caller carry on after a recorded failure instead of aborting the whole test.
  return v.value_or(Version{});
}

TEST(SemverParse, ReadsEveryPartAndWritesItBackCanonically) {
  // Build metadata keeps the leading zeros of "007", whereas a numeric pre-release identifier with
  // a leading zero is rejected in the next test.
  Version v = must_parse("1.4.0-rc.1+build.007");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 4u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(v.to_string(), "1.4.0-rc.1+build.007");

  EXPECT_EQ(must_parse("0.2.0").to_string(), "0.2.0");
  // Hyphens after the one that opens the pre-release stay inside identifiers, and the round trip
  // shows that nothing is split or lost.
  EXPECT_EQ(must_parse("1.0.0+x-y").to_string(), "1.0.0+x-y");
  EXPECT_EQ(must_parse("1.0.0-a-b.0").to_string(), "1.0.0-a-b.0");
  // The largest 64-bit unsigned value is accepted; one more is rejected in the next test with an
  // overflow message.
  EXPECT_EQ(must_parse("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(SemverParse, RejectsTextThatIsNotStrictSemver) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message names both the fault and the part being parsed: "1" stops at the missing minor
  // number, while "1.2" and "1.2." both stop at the patch.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3+\xc3\xa9", "unexpected character byte 0xC3 in build metadata"},
      {"18446744073709551616.0.0",
       "value of major version number exceeds the largest supported number"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    // ASSERT_FALSE ends the test at the first input that wrongly parses, so error() is never read
    // from a successful result.
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

// Only a lower-case 'v' is stripped, and any number of them; "V2.0.0" fails, and a lone "v" leaves
// nothing to parse.
TEST(SemverParse, WithoutVRemovesEveryLeadingV) {
  EXPECT_EQ(parse_without_v("v0.2.0").value().to_string(), "0.2.0");
  EXPECT_EQ(parse_without_v("vvv2.0.0-beta").value().to_string(), "2.0.0-beta");
  EXPECT_EQ(parse_without_v("2.0.0").value().to_string(), "2.0.0");
  EXPECT_FALSE(parse_without_v("V2.0.0").has_value());
  EXPECT_FALSE(parse_without_v("v").has_value());
}

// Each row: the left version ranks strictly below the right one.
TEST(SemverCompare, OrdersByPrecedenceThenBuildMetadata) {
  // Numeric identifiers compare as numbers even beyond 64 bits, as the 20-digit against 21-digit
  // row shows, and rank below alphanumeric ones. Alphanumeric identifiers compare by ASCII, so "Z"
  // ranks below "a".
  const std::pair<const char*, const char*> ascending[] = {
      {"0.1.9", "0.2.0"},
      {"0.2.0", "0.10.0"},
      {"1.9.9", "2.0.0"},
      {"1.0.0", "1.0.1"},
      {"1.0.0-alpha", "1.0.0"},
      {"0.3.0-beta.1", "0.3.0"},
      {"0.2.0", "0.3.0-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      {"1.0.0-9", "1.0.0-a"},
      {"1.0.0-Z", "1.0.0-a"},
      // Build metadata breaks ties that precedence leaves.
      {"0.2.0", "0.2.0+1"},
      {"1.0.0-rc.1", "1.0.0-rc.1+0"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+1", "1.0.0+01"},
      {"1.0.0+999", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0+a", "1.0.0+a.0"},
      // Build metadata never outranks precedence.
      {"1.0.0-rc.1+zzz", "1.0.0"},
      {"1.0.0+zzz", "1.0.1"},
  };
  for (auto [low, high] : ascending) {
    Version a = must_parse(low), b = must_parse(high);
    // Only the sign of compare's result is tested, never an exact value.
    EXPECT_TRUE(compare(a, b) < 0) << low << " < " << high;
    EXPECT_TRUE(compare(b, a) > 0) << high << " > " << low;
  }
  // Identical text, build metadata included, must also compare equal through Version's operator==.
  EXPECT_EQ(must_parse("1.0.0-rc.1+b.2"), must_parse("1.0.0-rc.1+b.2"));
  // Stripping the 'v' gives a Version that compares equal to one parsed without it.
  EXPECT_TRUE(compare(parse_without_v("v0.2.0").value(), must_parse("0.2.0")) == 0);
}

}  // namespace
}  // namespace tavrin::semver
