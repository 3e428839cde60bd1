/*
 * Cleans a suggested download name in a fixed order: take the last path component, drop control
 * bytes, trim dots and spaces at both ends, then shorten it while keeping the extension. Numbered
 * forms put " (n)" before the extension. Claiming walks numbers 0 to kMaxDownloadNumber through a
 * claim function the caller supplies, and stops at the first name claimed or at the first failure.
 */
#include "src/download_name.h"

namespace tavrin::app {

namespace {

bool is_trimmed(char c) { return c == '.' || c == ' '; }

// Where the extension starts ("a.tar.gz" -> ".gz"); a name of dots only,
// or one whose only dot leads, has none.
std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A name whose only dot leads, such as ".bashrc", has no extension, so numbering gives ".bashrc
  // (1)".
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  // Servers and pages name files; neither picks the folder.
  const std::size_t slash = suggested.find_last_of("/\\");
  // Both separators count: "..\evil.sh" keeps "evil.sh", and "a/b/c.txt" keeps "c.txt".
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes are dropped, not replaced, so "a\nb" becomes "ab".
    if (byte < 0x20 || byte == 0x7F) continue;
    name += c;
  }
  std::size_t begin = 0;
  while (begin < name.size() && is_trimmed(name[begin])) ++begin;
  std::size_t end = name.size();
  while (end > begin && is_trimmed(name[end - 1])) --end;
  name = name.substr(begin, end - begin);
  // A name of dots and spaces only, such as "..", trims to empty and becomes the fallback name.
  if (name.empty()) return std::string(kFallbackDownloadName);
  if (name.size() > kMaxDownloadNameBytes) {
    const std::string_view view = name;
    std::string_view extension = view.substr(extension_start(view));
    // An extension over 50 bytes is dropped, so the whole name is cut as one stem.
    if (extension.size() > kMaxDownloadNameBytes / 4) extension = {};
    // A 300-byte stem with ".pdf" keeps 196 bytes of stem and then ".pdf", 200 bytes in all, or
    // fewer when the cut falls inside a character.
    std::string_view stem = cut(view, kMaxDownloadNameBytes - extension.size());
    name = std::string(stem) + std::string(extension);
  }
  return name;
}

std::string numbered_download_name(std::string_view name, int number) {
  if (number == 0) return std::string(name);
  // "a.tar.gz" with 3 gives "a.tar (3).gz": only the last extension stays after the number.
  const std::size_t at = extension_start(name);
  return std::string(name.substr(0, at)) + " (" + std::to_string(number) + ")" +
         std::string(name.substr(at));
}

std::optional<std::string> claim_download_name(
    std::string_view name, const std::function<NameClaim(const std::string&)>& claim) {
  // Up to 10000 candidates, number 0 being the bare name.
  for (int number = 0; number <= kMaxDownloadNumber; ++number) {
    std::string candidate = numbered_download_name(name, number);
    switch (claim(candidate)) {
      case NameClaim::kClaimed:
        return candidate;
      case NameClaim::kTaken:
        continue;
      case NameClaim::kFailed:
        // A failure means the folder refuses every name, so no further number is tried.
        return std::nullopt;
    }
  }
  // Every numbered form was taken.
  return std::nullopt;
}

}  // namespace tavrin::app
