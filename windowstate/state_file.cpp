// File side of the window-state store: path, load, atomic replace.
#include "windowstate/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavrin::windowstate {

namespace {

// Builds "<what>: <strerror text>" from the errno value captured by the caller.
std::string errno_text(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

// mkdir -p, mode 0777 less the umask.
Status make_directories(const std::string& path) {
  if (path.empty()) return fail("empty directory path");
  // The search starts at at + 1, which skips a leading slash. So "/a/b" creates "/a" and then
  // "/a/b", and the last pass, with at at npos, takes the whole path.
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    std::string part = path.substr(0, at);
    // EEXIST is passed over whether the existing entry is a directory or a file. The stat below
    // catches a file in the final component.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return fail(errno_text("cannot create " + part, errno));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(errno_text("cannot stat " + path, errno));
  if (!S_ISDIR(info.st_mode)) return fail(path + " is not a directory");
  return {};
}

Status write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    // write may store only part of the buffer; the loop keeps going until all of it is written and
    // retries a call that EINTR interrupted.
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("write failed", errno));
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::optional<std::string> config_directory(const char* xdg_config_home, const char* home,
                                            std::string_view identifier) {
  // A relative XDG_CONFIG_HOME is ignored and falls through to HOME. An empty or unset HOME gives
  // nothing.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/')
    return std::string(xdg_config_home) + "/" + std::string(identifier);
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.config/" + std::string(identifier);
  return std::nullopt;
}

Result<StateTable> load_state_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // Only badbit counts as a read failure. An empty file reads as empty text and fails later, in
  // the parser.
  if (in.bad()) return fail("cannot read " + path);
  return parse_state_table(text.view());
}

Status replace_file_atomically(const std::string& directory, std::string_view file_name,
                               std::string_view contents) {
  TAVRIN_TRY(make_directories(directory));
  const std::string target = directory + "/" + std::string(file_name);
  // The temporary name sits beside the target, so the rename stays on one filesystem, where rename
  // can replace it in one step. mkostemp replaces the six X's with a unique suffix.
  std::string temporary = target + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text("cannot create a file in " + directory, errno));
  // Closes fd only while it is still open, then removes the temporary file. The old target is
  // never touched.
  auto give_up = [&](Error error) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto status = write_all(fd, contents); !status) return give_up(status.error());
  // The data must be on disk before the name points at it, or a crash right
  // after the rename could leave an empty file.
  if (::fsync(fd) != 0) return give_up({errno_text("cannot flush " + temporary, errno)});
  int closed = ::close(fd);
  // fd is cleared before the result is checked, so give_up does not close the descriptor a second
  // time.
  fd = -1;
  if (closed != 0) return give_up({errno_text("cannot close " + temporary, errno)});
  // rename replaces an existing target in one step, so a reader sees either the old file or the
  // new one.
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return give_up({errno_text("cannot replace " + target, errno)});
  return {};
}

}  // namespace tavrin::windowstate
