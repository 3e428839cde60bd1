// The rules of continuing a stopped download: the record beside the partial
// file, the range request, and what the server's answer means.
#include "update/resume_rules.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

TEST(ResumeRules, RangeRequestCarriesTheOffsetAndTheValidator) {
  // An offset of 1048576 becomes the open-ended range "bytes=1048576-". The validator goes
  // verbatim into If-Range, so the server sends only the rest when the file is unchanged.
  const auto headers = range_headers(1048576, "\"abc\"");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "Range");
  EXPECT_EQ(headers[0].value, "bytes=1048576-");
  EXPECT_EQ(headers[1].name, "If-Range");
  EXPECT_EQ(headers[1].value, "\"abc\"");
}

TEST(ResumeRules, ValidatorIsAStrongETagElseLastModified) {
  struct Case {
    std::string etag;
    std::string last_modified;
    std::optional<std::string> expected;
  };
  const std::string date = "Sun, 13 Dec 2026 10:00:00 GMT";
  // A quoted strong ETag wins even when a date exists. A weak one falls back to Last-Modified. An
  // unquoted tag or a lone quote is refused, and with no usable ETag and no date the result is
  // nullopt.
  const Case cases[] = {
      {"\"v1\"", date, "\"v1\""},
      {"\"v1\"", "", "\"v1\""},
      // A weak ETag may stand for other bytes: If-Range must not carry it.
      {"W/\"v1\"", date, date},
      {"W/\"v1\"", "", std::nullopt},
      {"v1", "", std::nullopt},  // not a quoted entity tag
      {"\"", "", std::nullopt},
      {"", date, date},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resume_validator(c.etag, c.last_modified), c.expected) << c.etag << " | " << c.last_modified;
}

TEST(ResumeRules, AnswerDecidesBetweenContinuingAndStartingAfresh) {
  struct Case {
    long status;
    std::string content_range;
    ResumeDecision expected;
  };
  // With 500 bytes held, a 206 must start exactly at 500, end at or after 500, use the bytes unit
  // and carry a total, though an unknown total "*" is fine. Any 200 means starting over, whatever
  // range it names. Other statuses are refused.
  const Case cases[] = {
      {206, "bytes 500-999/1000", ResumeDecision::kContinue},
      {206, "bytes 500-999/*", ResumeDecision::kContinue},
      // The file changed (If-Range did not match) or ranges are not served.
      {200, "", ResumeDecision::kRestart},
      {200, "bytes 500-999/1000", ResumeDecision::kRestart},
      // A range that is not the one asked for cannot be appended.
      {206, "bytes 0-999/1000", ResumeDecision::kRefuse},
      {206, "bytes 501-999/1000", ResumeDecision::kRefuse},
      {206, "bytes 500-400/1000", ResumeDecision::kRefuse},
      {206, "bytes 500-999", ResumeDecision::kRefuse},
      {206, "items 500-999/1000", ResumeDecision::kRefuse},
      {206, "", ResumeDecision::kRefuse},  // multipart, or no header at all
      {206, "bytes -500-999/1000", ResumeDecision::kRefuse},
      {204, "", ResumeDecision::kRefuse},
  };
  for (const Case& c : cases) {
    HttpResponseHead head{.status = c.status, .content_range = c.content_range};
    EXPECT_EQ(decide_resume(500, head), c.expected) << c.status << " " << c.content_range;
  }
}

TEST(ResumeRules, RecordRoundTripsAndAnythingElseIsRefused) {
  const PartialRecord record{.url = "https://dl.test/a b.AppImage",
                             .version = "0.3.0",
                             .validator = "\"etag\"",
                             .received = 18446744073709551615u};
  auto back = parse_partial_record(serialize_partial_record(record));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->url, record.url);
  EXPECT_EQ(back->version, record.version);
  EXPECT_EQ(back->validator, record.validator);
  EXPECT_EQ(back->received, record.received);

  // The bad inputs cover: an empty text, a torn object, a wrong or string-typed format, negative
  // and fractional counts, an empty url or validator, a renamed field, an extra field, and a
  // non-object.
  const std::string_view bad[] = {
      "",
      R"({"format":1,"url":"https://x/","version":"1.0.0","validator":"\"e\"")",  // torn
      R"({"format":2,"url":"https://x/","version":"1.0.0","validator":"\"e\"","received":5})",
      R"({"format":"1","url":"https://x/","version":"1.0.0","validator":"\"e\"","received":5})",
      R"({"format":1,"url":"https://x/","version":"1.0.0","validator":"\"e\"","received":-5})",
      R"({"format":1,"url":"https://x/","version":"1.0.0","validator":"\"e\"","received":5.5})",
      R"({"format":1,"url":"","version":"1.0.0","validator":"\"e\"","received":5})",
      R"({"format":1,"url":"https://x/","version":"1.0.0","validator":"","received":5})",
      R"({"format":1,"url":"https://x/","version":"1.0.0","etag":"\"e\"","received":5})",
      R"({"format":1,"url":"https://x/","version":"1.0.0","validator":"\"e\"","received":5,"x":1})",
      R"([1,2,3,4,5])",
  };
  for (std::string_view text : bad) EXPECT_FALSE(parse_partial_record(text).has_value()) << text;
  // One byte past kMaxPartialRecordBytes is refused even though it is only spaces.
  EXPECT_FALSE(parse_partial_record(std::string(kMaxPartialRecordBytes + 1, ' ')).has_value());
}

}  // namespace
}  // namespace tavrin::update
