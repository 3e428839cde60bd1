// Base directories for temporary files and the directories made in them.
#include "update/temp_dir.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;
// A name that exists is drawn again; this many clashes in a row mean
// something other than chance is at work.
constexpr int kNameAttempts = 64;

// An empty variable counts as unset, so TMPDIR="" falls back to /tmp.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_directory() {
  if (auto home = non_empty_env("HOME")) return home;
  // The password database is consulted only when HOME is unset or empty. A missing entry, or one
  // that does not fit this buffer, gives no home.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> base_directories(const BaseDirectoryInputs& inputs) {
  std::vector<fs::path> bases;
  // The order is the temporary directory, then the cache, then the executable's directory. For
  // example, with TMPDIR unset, XDG_CACHE_HOME "cache" (relative, so ignored), home "/home/u",
  // executable "app" and working directory "/w", the result is "/tmp", "/home/u/.cache", "/w/.".
  bases.emplace_back(inputs.tmpdir.value_or("/tmp"));
  if (inputs.xdg_cache_home && fs::path(*inputs.xdg_cache_home).is_absolute())
    bases.emplace_back(*inputs.xdg_cache_home);
  else if (inputs.home)
    bases.push_back(fs::path(*inputs.home) / ".cache");
  bases.push_back(fs::path(inputs.executable_path).parent_path());
  for (fs::path& base : bases) {
    // A bare executable name has an empty parent path, which stands for the working directory.
    if (base.empty()) base = ".";
    if (base.is_relative()) base = inputs.working_directory / base;
  }
  return bases;
}

BaseDirectoryInputs current_base_directory_inputs(std::string executable_path) {
  std::error_code error;
  // If the working directory cannot be read, "/" is used, so every base still ends up absolute.
  fs::path cwd = fs::current_path(error);
  return BaseDirectoryInputs{
      .tmpdir = non_empty_env("TMPDIR"),
      .xdg_cache_home = non_empty_env("XDG_CACHE_HOME"),
      .home = home_directory(),
      .executable_path = std::move(executable_path),
      .working_directory = error ? fs::path("/") : cwd,
  };
}

std::string os_message(int error_number) { return std::generic_category().message(error_number); }

std::string random_name_part(std::size_t count) {
  std::string text;
  while (text.size() < count) {
    unsigned char bytes[32];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got <= 0) continue;  // EINTR; the kernel's generator does not run dry
    for (ssize_t i = 0; i < got && text.size() < count; ++i) {
      // 248 = 4 * 62: dropping the rest keeps every character equally likely.
      if (bytes[i] < 248) text.push_back(kAlphabet[bytes[i] % kAlphabet.size()]);
    }
  }
  return text;
}

Result<TempDir> TempDir::create(const fs::path& base, std::string_view prefix) {
  // Starting at EEXIST means that if every attempt clashes, the message reports the existing name.
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path path = base / (std::string(prefix) + random_name_part(kRandomLength));
    // mkdir fails on a name that already exists instead of reusing it, so the directory is new.
    // Any failure other than EEXIST ends the loop, since another name would not help.
    if (::mkdir(path.c_str(), 0700) == 0) {
      // The TempDir is built before chmod so that a chmod failure removes the new directory
      // through its destructor.
      TempDir dir(std::move(path));
      // mkdir honours the umask, which can only narrow 0700; chmod makes the
      // mode exact either way.
      if (::chmod(dir.path().c_str(), 0700) != 0) return fail(os_message(errno));
      return dir;
    }
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return fail(os_message(last_error));
}

// Clearing the source path keeps the moved-from object's destructor from deleting the directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The directory this object held is removed before it takes over the other one.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  // An empty path means moved from, kept or already removed, so there is nothing to delete.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  path_.clear();
}

Status write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_message(errno));
    // A write of zero bytes for a non-zero size would loop forever, so it is reported as EIO.
    if (n == 0) return fail(os_message(EIO));
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tavrin::update
