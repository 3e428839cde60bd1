/*
 * Checks that parse_manifest turns updater JSON into a Manifest, or into an error whose message is
 * compared word for word, and that platform_candidates and select_platform pick one download entry
 * from it. Two shapes are covered. In the dynamic shape, url and signature sit at the top level.
 * In the static shape, a platforms map is keyed by os-arch, with an optional installer suffix.
 * must_parse lets a test report a failed parse and still go on. Selection walks the candidate keys
 * in order and returns the first entry present.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

using nlohmann::json;

// On failure the JSON and the parser's message are reported, and a default Manifest is returned so
// the test goes on and fails on its later checks instead of stopping here.
Manifest must_parse(const json& j) {
  auto m = parse_manifest(j);
  EXPECT_TRUE(m.has_value()) << j.dump() << ": " << (m ? "" : m.error().message);
  return m.value_or(Manifest{});
}

TEST(Manifest, ReadsADynamicManifest) {
  Manifest m = must_parse(json::parse(R"({
    "version": "v1.2.3-rc.1", "notes": "Fixes", "pub_date": "2024-05-01T12:30:00.25+07:00",
    "url": "https://cdn.test/app.tar.gz", "signature": "c2ln"})"));
  // The leading "v" of the written version is not kept in the parsed version.
  EXPECT_EQ(m.version.to_string(), "1.2.3-rc.1");
  EXPECT_EQ(m.notes, "Fixes");
  ASSERT_TRUE(m.pub_date.has_value());
  // The fraction .25 s is held as 250000000 in the seventh field, and the +07:00 offset as 7 * 60
  // = 420 in the last one.
  EXPECT_EQ(*m.pub_date, (DateTime{2024, 5, 1, 12, 30, 0, 250000000, 7 * 60}));
  EXPECT_FALSE(m.platforms.has_value());
  // Without a platforms map, the top-level url and signature are returned for this candidate list.
  auto entry = select_platform(m, platform_candidates("linux", "x86_64", std::nullopt));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->url.href(), "https://cdn.test/app.tar.gz");
  EXPECT_EQ(entry->signature, "c2ln");
}

TEST(Manifest, StaticManifestIgnoresTopLevelUrlAndNullCountsAsAbsent) {
  Manifest m = must_parse(json::parse(R"({
    "name": "2.0.0", "notes": null, "pub_date": null, "url": null, "signature": null,
    "size": 1234, "platforms": {
      "linux-x86_64": {"url": "https://cdn.test/a", "signature": "s1", "extra": [1]},
      "darwin-aarch64": {"url": "https://cdn.test/b", "signature": "s2"}}})"));
  // "name" is accepted in place of "version", and the top-level url being null does no harm in the
  // static shape.
  EXPECT_EQ(m.version.to_string(), "2.0.0");
  EXPECT_FALSE(m.notes.has_value());
  EXPECT_FALSE(m.pub_date.has_value());
  EXPECT_FALSE(m.url.has_value());
  ASSERT_TRUE(m.platforms.has_value());
  // Unknown members such as "size" and the entry's "extra" are ignored rather than rejected.
  EXPECT_EQ(m.platforms->size(), 2u);
}

TEST(Manifest, ADuplicatedMemberCountsWithItsLastOccurrence) {
  Manifest m = must_parse(json::parse(
      R"({"version": "9.9.9", "url": "https://a.test/x", "signature": "s", "version": "1.0.0"})"));
  // Repeating the same member keeps the last value, whereas giving both "version" and "name" is
  // rejected as a duplicate, as a case below shows.
  EXPECT_EQ(m.version.to_string(), "1.0.0");
}

TEST(Manifest, RejectsInvalidMembersWithTheirMessage) {
  struct Case {
    const char* manifest;
    const char* message;
  };
  // Each case is a manifest with exactly one fault. Members inside platforms are named by a dotted
  // path such as platforms.linux-x86_64.url, and a missing url or signature is reported only for
  // the dynamic shape.
  const Case cases[] = {
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"url": "https://a.test/x", "signature": "s"})", "missing field `version`"},
      {R"({"version": null, "url": "https://a.test/x", "signature": "s"})",
       "missing field `version`"},
      {R"({"version": "1.0.0", "name": "1.0.0", "url": "https://a.test/x", "signature": "s"})",
       "duplicate field `version`"},
      {R"({"version": 3, "url": "https://a.test/x", "signature": "s"})",
       "invalid type for `version`: integer `3`, expected a string"},
      {R"({"version": "1.0", "url": "https://a.test/x", "signature": "s"})",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version": "1.0.0", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://a.test/x"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://a.test/x", "signature": "s", "notes": false})",
       "invalid type for `notes`: boolean `false`, expected a string"},
      {R"({"version": "1.0.0", "url": "/relative", "signature": "s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version": "1.0.0", "url": "https://a.test/x", "signature": ["s"]})",
       "invalid type for `signature`: sequence, expected a string"},
      // A malformed member fails the manifest even when its form does not use it.
      {R"({"version": "1.0.0", "url": 7, "platforms": {}})",
       "invalid type for `url`: integer `7`, expected a string"},
      {R"({"version": "1.0.0", "platforms": []})",
       "invalid type for `platforms`: sequence, expected a map"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "https://a.test/x"}})",
       "invalid type for `platforms.linux-x86_64`: string \"https://a.test/x\", expected a map"},
      {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"signature": "s"}}})",
       "missing field `platforms.windows-x86_64.url`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://a.test/x"}}})",
       "missing field `platforms.linux-x86_64.signature`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "x", "signature": "s"}}})",
       "invalid value for `platforms.linux-x86_64.url`: relative URL without a base"},
      {R"({"version": "1.0.0", "url": "https://a.test/x", "signature": "s",
           "pub_date": "2024-05-01"})",
       "invalid value for `pub_date`: the date is not followed by a time of day"},
      {R"({"version": "1.0.0", "url": "https://a.test/x", "signature": "s", "pub_date": 1})",
       "invalid type for `pub_date`: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(json::parse(c.manifest));
    // The assertion stops the loop at the first case that parses, since error() would not be valid
    // on it.
    ASSERT_FALSE(m.has_value()) << c.manifest;
    EXPECT_EQ(m.error().message, c.message) << c.manifest;
  }
}

TEST(Manifest, CandidatesPutTheInstallerKeyFirst) {
  // The installer-specific key comes first and the plain os-arch key is the fallback. With no
  // package kind, only the plain key is produced.
  EXPECT_EQ(platform_candidates("linux", "x86_64", config::PackageKind::kAppImage),
            (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(platform_candidates("linux", "x86_64", config::PackageKind::kDeb),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_candidates("linux", "x86_64", std::nullopt),
            (std::vector<std::string>{"linux-x86_64"}));
}

TEST(Manifest, SelectsTheFirstCandidatePresentOrNamesThemAll) {
  const auto appimage = platform_candidates("linux", "x86_64", config::PackageKind::kAppImage);
  Manifest both = must_parse(json::parse(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64": {"url": "https://a.test/generic", "signature": "g"},
      "linux-x86_64-appimage": {"url": "https://a.test/appimage", "signature": "a"}}})"));
  // When both keys exist, the appimage entry with signature "a" wins because it is earlier in the
  // candidate list.
  EXPECT_EQ(select_platform(both, appimage).value().signature, "a");

  Manifest generic = must_parse(json::parse(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64": {"url": "https://a.test/generic", "signature": "g"}}})"));
  // When only the generic key exists, the second candidate is used.
  EXPECT_EQ(select_platform(generic, appimage).value().url.href(), "https://a.test/generic");

  Manifest deb_only = must_parse(json::parse(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64-deb": {"url": "https://a.test/deb", "signature": "d"}}})"));
  // A deb entry is no candidate for an appimage install. The error lists every candidate in order,
  // quoted, so the missing key can be seen.
  auto missing = select_platform(deb_only, appimage);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were "
            "found in the response `platforms` object");
}

}  // namespace
}  // namespace tavrin::update
