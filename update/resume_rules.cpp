/*
 * Writes and reads the JSON record kept beside a partial download, picks the If-Range validator,
 * builds the range request and judges the server's answer. A record is written with a format
 * number. It is read back only when it has exactly those five members, each of the expected type,
 * and its strings are not empty. decide_resume takes a 206 only when its Content-Range starts at
 * the offset that range_headers asked for.
 */
#include "update/resume_rules.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace tavrin::update {

namespace {

constexpr std::string_view kBadRecord = "not a partial download record";
constexpr int kRecordFormat = 1;

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Because end must reach the end of the text, a partly numeric string such as "12x" is refused.
  // Empty text is refused as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first byte of a single-part "bytes <first>-<last>/<length or *>".
std::optional<std::uint64_t> content_range_start(std::string_view range) {
  constexpr std::string_view kUnit = "bytes ";
  if (!range.starts_with(kUnit)) return std::nullopt;
  range.remove_prefix(kUnit.size());
  const std::size_t dash = range.find('-');
  const std::size_t slash = range.find('/');
  // A slash before the dash is refused. For example, "bytes 100-199/1000" leaves "100-199/1000",
  // with the dash at 3 and the slash at 7, so first is 100 and last is 199, and 100 is returned.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  const auto first = parse_number(range.substr(0, dash));
  const auto last = parse_number(range.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return first;
}

}  // namespace

std::string serialize_partial_record(const PartialRecord& record) {
  return nlohmann::json{{"format", kRecordFormat},
                        {"url", record.url},
                        {"version", record.version},
                        {"validator", record.validator},
                        {"received", record.received}}
      .dump();
}

Result<PartialRecord> parse_partial_record(std::string_view text) {
  if (text.size() > kMaxPartialRecordBytes) return fail(std::string(kBadRecord));
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Input that fails to parse yields a value that is not an object, so it is refused here. With
  // exactly five members and format among them, a missing field means some other key took its
  // place; operator[] then inserts a null, which fails the type checks below.
  if (!json.is_object() || json.size() != 5 || !json.contains("format") ||
      json["format"] != kRecordFormat)
    return fail(std::string(kBadRecord));
  const auto& url = json["url"];
  const auto& version = json["version"];
  const auto& validator = json["validator"];
  const auto& received = json["received"];
  // is_number_unsigned refuses a negative or fractional byte count.
  if (!url.is_string() || !version.is_string() || !validator.is_string() ||
      !received.is_number_unsigned())
    return fail(std::string(kBadRecord));
  PartialRecord record{.url = url.get<std::string>(),
                       .version = version.get<std::string>(),
                       .validator = validator.get<std::string>(),
                       .received = received.get<std::uint64_t>()};
  if (record.url.empty() || record.version.empty() || record.validator.empty())
    return fail(std::string(kBadRecord));
  return record;
}

std::optional<std::string> resume_validator(std::string_view etag, std::string_view last_modified) {
  // A weak ETag may name bytes that differ: If-Range refuses it.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') return std::string(etag);
  if (!last_modified.empty()) return std::string(last_modified);
  return std::nullopt;
}

std::vector<HttpHeader> range_headers(std::uint64_t offset, std::string_view validator) {
  return {{"Range", "bytes=" + std::to_string(offset) + "-"},
          {"If-Range", std::string(validator)}};
}

ResumeDecision decide_resume(std::uint64_t offset, const HttpResponseHead& head) {
  if (head.status == 206)
    return content_range_start(head.content_range) == offset ? ResumeDecision::kContinue
                                                             : ResumeDecision::kRefuse;
  if (head.status == 200) return ResumeDecision::kRestart;
  return ResumeDecision::kRefuse;
}

}  // namespace tavrin::update
