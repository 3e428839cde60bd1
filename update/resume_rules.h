// When a stopped download may be continued: the record kept beside its
// partial file, the range request that continues it, and what the server's
// answer means for the bytes already on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "update/http_client.h"

namespace tavrin::update {

// What a partial download belongs to. Only a partial of the same URL and
// release, with the validator the server gave for those bytes, is continued.
struct PartialRecord {
  std::string url;
  std::string version;
  std::string validator;  // a strong ETag, or else a Last-Modified date
  std::uint64_t received = 0;
};

// Records larger than this are not ours: one is a few hundred bytes.
inline constexpr std::size_t kMaxPartialRecordBytes = 16 * 1024;

std::string serialize_partial_record(const PartialRecord& record);
// Fails on anything but a whole record written by serialize_partial_record.
Result<PartialRecord> parse_partial_record(std::string_view text);

// The validator If-Range may carry: a strong ETag, else Last-Modified;
// nothing (the download cannot be continued) when the server gave neither
// or only a weak ETag.
std::optional<std::string> resume_validator(std::string_view etag, std::string_view last_modified);

// "Range: bytes=<offset>-" and "If-Range: <validator>".
std::vector<HttpHeader> range_headers(std::uint64_t offset, std::string_view validator);

enum class ResumeDecision {
  kContinue,  // 206 from the requested offset: append to what is on disk
  kRestart,   // 200: the whole file again (it changed, or ranges are not served)
  kRefuse,    // a range we did not ask for: nothing of it can be used
};

// The answer to a request for the bytes from `offset` on.
ResumeDecision decide_resume(std::uint64_t offset, const HttpResponseHead& head);

}  // namespace tavrin::update
