// Filling the placeholders of an update endpoint URL.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::update {

struct EndpointValues {
  std::string current_version;  // canonical text, encoded on insertion
  std::string target;           // os name
  std::string arch;
  std::string bundle_type;  // installer name, or "unknown"
};

// Controls, DEL, every byte from 0x80 up and '+' become %XX (upper-case hex).
std::string percent_encode_version(std::string_view version);

// Replaces the eight placeholders (the percent-encoded forms first, then the
// plain ones) in `endpoint`, the normalised text of the endpoint URL.
std::string expand_endpoint(std::string_view endpoint, const EndpointValues& values);

}  // namespace tavrin::update
