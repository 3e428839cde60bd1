#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/idna.h"
#include "base/percent_encode.h"
#include "base/url.h"
#include "tests/unit/base/wpt_url_data.h"

namespace tavrin::url {
namespace {

using nlohmann::json;
using wpt::load_wpt_cases;

// Checks one host the way the URL tests of web browsers do: through the whole
// parser, as "https://<input>/x". Returns "" when the result is as expected.
std::string check_host(const std::string& input, const json& output) {
  const auto url = Url::parse("https://" + input + "/x");
  if (output.is_null()) return url ? "parsed as " + url->href() + ", want failure" : "";
  if (!url) return "failed: " + url.error().message;
  const std::string want = output.get<std::string>();
  if (url->hostname() != want || url->host() != want || url->pathname() != "/x" ||
      url->href() != "https://" + want + "/x") {
    return "got " + url->href() + ", want host " + want;
  }
  return "";
}

TEST(UrlIdnaConformance, ToAsciiData) {
  for (const json& c : load_wpt_cases("toascii.json")) {
    const std::string input = c["input"].get<std::string>();
    EXPECT_EQ(check_host(input, c["output"]), "") << "input \"" << input << '"';
  }
}

// IdnaTestV2 cases this implementation gets wrong, with the reason. Each must
// still fail, so that a new failure cannot hide among them and a fixed one is
// noticed.
struct KnownFailure {
  const char* input;
  const char* reason;
};

constexpr char kRtlWithIdna2008Symbol[] =
    "right-to-left domain with a code point that IDNA2008 disallows but UTS #46 allows; libidn2 "
    "refuses it, and its transitional mode would skip the Bidi rule, so the error is kept";
constexpr char kUnicode15[] =
    "CJK Unified Ideographs Extension H (Unicode 15.0) is newer than libidn2 2.3.3's tables";
constexpr char kRtlMarkAfterHyphen[] =
    "hyphen then a mark from a right-to-left block: libidn2 rejects the hyphen position and the "
    "piece-wise fallback, which cannot check the Bidi rule, declines right-to-left blocks";

const KnownFailure kKnownIdnaFailures[] = {
    {"\U0001E937.\U00010B90\U0001E881\U00010E60\u0624", kRtlWithIdna2008Symbol},
    {"\U0001E937.\U00010B90\U0001E881\U00010E60\u0648\u0654", kRtlWithIdna2008Symbol},
    {"\U0001E915.\U00010B90\U0001E881\U00010E60\u0648\u0654", kRtlWithIdna2008Symbol},
    {"\U0001E915.\U00010B90\U0001E881\U00010E60\u0624", kRtlWithIdna2008Symbol},
    {"\U00010A57.\u2D09\u2D15", kRtlWithIdna2008Symbol},
    {"\U00010A57.\u10A9\u10B5", kRtlWithIdna2008Symbol},
    {"\U00010A57.\u10A9\u2D15", kRtlWithIdna2008Symbol},
    {"\uA5F7\U00011180.\u075D\U00010A52", kRtlWithIdna2008Symbol},
    {"\u03C2.\u0641\u0645\u064A\U0001F79B"
     "1.",
     kRtlWithIdna2008Symbol},
    {"\u03A3.\u0641\u0645\u064A\U0001F79B"
     "1.",
     kRtlWithIdna2008Symbol},
    {"\u03C3.\u0641\u0645\u064A\U0001F79B"
     "1.",
     kRtlWithIdna2008Symbol},
    {"\U00032931"
     "20.\u97F3.\uA866"
     "1.",
     kUnicode15},
    {"\U00032B9A"
     "9\uA369\u17D3.ss",
     kUnicode15},
    {"\U00032B9A"
     "9\uA369\u17D3.SS",
     kUnicode15},
    {"\u188C\uFF0E-\u085A", kRtlMarkAfterHyphen},
    {"\u188C.-\u085A", kRtlMarkAfterHyphen},
};

const KnownFailure* find_known_failure(const std::string& input) {
  for (const auto& known : kKnownIdnaFailures) {
    if (input == known.input) return &known;
  }
  return nullptr;
}

TEST(UrlIdnaConformance, IdnaTestV2Data) {
  std::set<std::string> known_seen;
  for (const json& c : load_wpt_cases("IdnaTestV2.json")) {
    const std::string input = c["input"].get<std::string>();
    if (input.empty()) continue;  // "https:///x" says nothing about hosts
    const std::string problem = check_host(input, c["output"]);
    if (const KnownFailure* known = find_known_failure(input)) {
      known_seen.insert(input);
      EXPECT_NE(problem, "") << "\"" << input << "\" passes now; take it off the list ("
                             << known->reason << ")";
      continue;
    }
    EXPECT_EQ(problem, "") << "input \"" << input << '"';
  }
  for (const auto& known : kKnownIdnaFailures) {
    EXPECT_TRUE(known_seen.count(known.input)) << "\"" << known.input << "\" is not in the data";
  }
}

// RFC 3492 section 7.1 samples, and the German example everyone knows.
TEST(Punycode, EncodesAndDecodesReferenceSamples) {
  const struct {
    std::u32string unicode;
    const char* ascii;
  } samples[] = {
      {U"b\u00FCcher", "bcher-kva"},
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
       U"\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
  };
  for (const auto& s : samples) {
    std::string encoded;
    ASSERT_TRUE(punycode::encode(s.unicode, encoded));
    EXPECT_EQ(encoded, s.ascii);
    std::u32string decoded;
    ASSERT_TRUE(punycode::decode(s.ascii, decoded)) << s.ascii;
    EXPECT_EQ(decoded, s.unicode) << s.ascii;
  }
}

TEST(Punycode, RejectsMalformedInput) {
  for (const char* bad : {"99999999999", "a!", "ü-abc", "-", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
    std::u32string decoded;
    EXPECT_FALSE(punycode::decode(bad, decoded)) << bad;
  }
}

// The paths around libidn2's IDNA2008 rules, which URLs relax.
TEST(DomainToAscii, RelaxesWhatIdna2008Forbids) {
  const struct {
    const char* input;
    const char* output;  // nullptr: must fail
  } cases[] = {
      {"\u2603.com", "xn--n3h.com"},           // symbol: valid in UTS #46
      {"\U0001F4A9.la", "xn--ls8h.la"},        // emoji
      {"ab--\u00FC.com", "xn--ab---3ra.com"},  // hyphens in 3rd and 4th place
      {"-\u00FC-.com", "xn-----xka.com"},      // leading and trailing hyphen
      {"FA\u00DF.de", "xn--fa-hia.de"},        // deviation kept, upper case mapped
      {"\u00FC.xn--zca", "xn--tda.xn--zca"},   // valid A-label next to a U-label
      {"\u00FC.xn--a", nullptr},               // A-label that decodes to U+0080
      {"\u00FC.XN--ZCA", "xn--tda.xn--zca"},   // A-labels are lower-cased
      {"=\u00FC", "xn--=-eha"},                // non-LDH ASCII next to non-ASCII
      {"\u00FC.\u2488", nullptr},              // maps to a dot: disallowed
      {"a\u3002\u00FC", "a.xn--tda"},          // ideographic full stop separates
      {"\u05D0\u2603", nullptr},               // right-to-left label keeps the error
      {"x\u200Dy.\u00FC", nullptr},            // joiner without context
      {"\xC3\x28", nullptr},                   // not UTF-8
  };
  for (const auto& c : cases) {
    const auto result = domain_to_ascii(c.input);
    if (c.output == nullptr) {
      EXPECT_FALSE(result) << c.input << " gave " << *result;
      continue;
    }
    ASSERT_TRUE(result) << c.input << ": " << result.error().message;
    EXPECT_EQ(*result, c.output) << c.input;
  }
}

TEST(DomainToAscii, AsciiIsOnlyLowerCased) {
  EXPECT_EQ(domain_to_ascii("Dashboard.TAVRIN.example").value(), "dashboard.tavrin.example");
  // Not validated as Punycode: URLs leave all-ASCII domains alone.
  EXPECT_EQ(domain_to_ascii("XN--A.example").value(), "xn--a.example");
}

TEST(DomainToAscii, LongLabelsAreNotLimitedToDnsLengths) {
  const std::string label(70, 'a');
  const auto result = domain_to_ascii(label + "\u00FC.example");
  ASSERT_TRUE(result) << result.error().message;
  std::string want = "xn--" + label + "-";
  std::u32string unicode(label.begin(), label.end());
  unicode.push_back(0xFC);
  std::string encoded;
  ASSERT_TRUE(punycode::encode(unicode, encoded));
  EXPECT_EQ(*result, "xn--" + encoded + ".example");
}

}  // namespace
}  // namespace tavrin::url
