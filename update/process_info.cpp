#include "update/process_info.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavrin::update {

namespace {

std::optional<std::string> read_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Taken during static initialisation, together with the argument vector, so
// that nothing the program does later to its environment changes it.
const std::optional<std::string>& captured = appimage_at_start();

}  // namespace

const std::optional<std::string>& appimage_at_start() {
  static const std::optional<std::string> value = read_appimage();
  return value;
}

Result<std::string> executable_path() {
  (void)captured;
  if (const auto& appimage = appimage_at_start()) return *appimage;
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) {
      char text[256];
      return fail(strerror_r(errno, text, sizeof text));
    }
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unsupported processor"
#endif
}

}  // namespace tavrin::update
