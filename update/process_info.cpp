/*
 * Captures the running program's APPIMAGE value, executable path and argument vector once and
 * serves those cached values afterwards. Each accessor keeps its value in a function-local static
 * filled on its first call, and the initialiser in this file makes those first calls.
 * executable_path chooses between the AppImage path and the executable path by package kind.
 * os_name and arch_name report the fixed platform names of this build.
 */
#include "update/process_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "update/payload_format.h"

namespace tavrin::update {

namespace {

std::optional<std::string> read_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string errno_text(int error_number) {
  char text[256];
  return strerror_r(error_number, text, sizeof text);
}

Result<std::string> read_executable_link() {
  std::string path(256, '\0');
  for (;;) {
    // readlink does not terminate the path, and a result that fills the whole buffer may be cut,
    // so the buffer doubles and the read is retried: a 300-byte path reads 256 bytes first, then
    // fits in 512.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return fail(errno_text(errno));
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// NUL-separated, as the kernel keeps it.
std::vector<std::string> read_arguments() {
  std::vector<std::string> args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t begin = 0;
  // Each NUL ends one argument, and the final one adds no empty entry: "a\0\0b\0" gives "a", ""
  // and "b". A file that cannot be opened gives no arguments; a read error keeps what was read
  // before it.
  while (begin < text.size()) {
    std::size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return args;
}

// Taken during static initialisation, so that nothing the program does
// later to its environment or its file changes them.
[[maybe_unused]] const bool captured = [] {
  appimage_at_start();
  (void)executable_at_start();
  arguments_at_start();
  return true;
}();

}  // namespace

const std::optional<std::string>& appimage_at_start() {
  static const std::optional<std::string> value = read_appimage();
  return value;
}

Result<std::string> executable_at_start() {
  // A failed read is cached too, so every later call returns the same error.
  static const Result<std::string> value = read_executable_link();
  return value;
}

const std::vector<std::string>& arguments_at_start() {
  static const std::vector<std::string> value = read_arguments();
  return value;
}

Result<std::string> executable_path(std::optional<config::PackageKind> kind) {
  if (takes_appimage_install(kind)) {
    if (const auto& appimage = appimage_at_start()) return *appimage;
  }
  return executable_at_start();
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
