/*
 * Turns the two launch settings into values. Any value but off, 0, no or false, in any case, keeps
 * the sandbox. A malformed or too small memory limit falls back to the default.
 */
#include "src/web_process_limits.h"

#include <charconv>

#include "base/ascii.h"

namespace tavrin::app {

bool sandbox_wanted(std::optional<std::string_view> setting) {
  if (!setting) return true;
  std::string value = ascii::lowercase(*setting);
  return value != "off" && value != "0" && value != "no" && value != "false";
}

unsigned memory_limit_mib(std::optional<std::string_view> setting) {
  if (!setting) return kDefaultMemoryLimitMib;
  unsigned value = 0;
  const char* end = setting->data() + setting->size();
  auto [stop, error] = std::from_chars(setting->data(), end, value);
  // "512M" parses 512 but stops short of end, so it also falls back.
  if (error != std::errc() || stop != end || setting->empty() || value < kMinMemoryLimitMib)
    return kDefaultMemoryLimitMib;
  return value;
}

std::string sandbox_unavailable_line(std::string_view reason) {
  return "sandbox: web content runs without the sandbox: " + std::string(reason);
}

}  // namespace tavrin::app
