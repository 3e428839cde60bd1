/*
 * Fills the placeholders of an endpoint URL. The current version is percent-encoded first, then
 * each placeholder, in both its percent-encoded and its plain spelling, is replaced everywhere in
 * the text.
 */
#include "update/endpoint_template.h"

namespace tavrin::update {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Searching on from just past the inserted value means a value that contains `from` is never
    // replaced again and cannot loop forever.
    pos += to.size();
  }
}

}  // namespace

std::string percent_encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    auto byte = static_cast<unsigned char>(c);
    // Example: '+' is byte 0x2B, so byte >> 4 gives '2' and byte & 15 gives 'B', and the output is
    // "%2B".
    if (byte < 0x20 || byte >= 0x7f || c == '+') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string expand_endpoint(std::string_view endpoint, const EndpointValues& values) {
  const std::string version = percent_encode_version(values.current_version);
  const std::pair<std::string_view, std::string_view> substitutions[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", values.target},
      {"%7B%7Barch%7D%7D", values.arch},
      {"%7B%7Bbundle_type%7D%7D", values.bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", values.target},
      {"{{arch}}", values.arch},
      {"{{bundle_type}}", values.bundle_type},
  };
  std::string text(endpoint);
  // Each pass works on the text left by the passes before it, so the encoded spellings are
  // replaced before the plain ones.
  for (auto [placeholder, value] : substitutions) replace_all(text, placeholder, value);
  return text;
}

}  // namespace tavrin::update
