// Where an install may put its temporary files: the base directories in the
// order they are tried, and fresh owner-only directories that are always
// removed again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavrin::update {

struct BaseDirectoryInputs {
  std::optional<std::string> tmpdir;          // TMPDIR
  std::optional<std::string> xdg_cache_home;  // XDG_CACHE_HOME
  std::optional<std::string> home;            // the home directory
  std::string executable_path;                // the AppImage, or the program
  std::filesystem::path working_directory;
};

// TMPDIR (or /tmp); XDG_CACHE_HOME when absolute, else ~/.cache (skipped
// without a home); the executable's directory. Relative ones are taken
// against the working directory.
std::vector<std::filesystem::path> base_directories(const BaseDirectoryInputs& inputs);

// The inputs as this process sees them now.
BaseDirectoryInputs current_base_directory_inputs(std::string executable_path);

// The operating system's message for an errno value.
std::string os_message(int error_number);

// `count` random letters and digits from the kernel's generator.
std::string random_name_part(std::size_t count);

// A directory "<prefix><six random letters or digits>" with mode 0700 in a
// base directory; it and everything in it are removed when this goes.
class TempDir {
 public:
  static Result<TempDir> create(const std::filesystem::path& base, std::string_view prefix);
  // Takes charge of a directory an earlier attempt kept.
  static TempDir adopt(std::filesystem::path path) { return TempDir(std::move(path)); }

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // Removes it now; errors are ignored, as nothing can be done about them.
  void remove();
  // Leaves it on disk for a later attempt to pick up.
  void keep() { path_.clear(); }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Writes all of `data` to `fd`, retrying short writes and EINTR.
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace tavrin::update
