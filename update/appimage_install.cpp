// The AppImage replacement: the verified download, or the AppImage taken
// out of it, is flushed and renamed over the old path in its own directory.
#include "update/appimage_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "update/payload_format.h"
#include "update/temp_dir.h"

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppImageExtension = "AppImage";
constexpr std::size_t kStagingRandomLength = 6;
constexpr std::size_t kArchiveBlockSize = 64 * 1024;
constexpr mode_t kPermissionBits = 07777;
// An archive entry never brings set-id or sticky bits, and the owner can
// always read and run what was installed.
constexpr mode_t kArchiveModeMask = 0777;
constexpr mode_t kOwnerReadRun = 0500;

Error os_error(int error_number) { return Error{os_message(error_number)}; }

// Extension as the text after the last dot of the file name; a name whose
// only dot leads it (".AppImage") has none.
bool has_appimage_extension(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == kAppImageExtension;
}

// A new file in the AppImage's directory that becomes the AppImage by
// rename; removed unless committed.
class StagedFile {
 public:
  static Result<StagedFile> create(const std::string& target) {
    const fs::path target_path(target);
    for (;;) {
      fs::path path = target_path.parent_path() /
                      ("." + target_path.filename().string() + ".new-" +
                       random_name_part(kStagingRandomLength));
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) return StagedFile(std::move(path), fd, target);
      if (errno != EEXIST) return fail(os_message(errno));
    }
  }

  StagedFile(StagedFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(other.fd_), target_(std::move(other.target_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status write(const void* data, std::size_t size) { return write_all(fd_, data, size); }

  // Mode and times first, then the data to disk, then the one rename.
  Status commit(mode_t mode, const std::optional<timespec>& mtime) {
    if (::fchmod(fd_, mode) != 0) return fail(os_message(errno));
    if (mtime) {
      const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
      if (::futimens(fd_, times) != 0) return fail(os_message(errno));
    }
    if (::fsync(fd_) != 0) return fail(os_message(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(os_message(errno));
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(os_message(errno));
    path_.clear();
    sync_directory();
    return {};
  }

 private:
  StagedFile(fs::path path, int fd, std::string target)
      : path_(std::move(path)), fd_(fd), target_(std::move(target)) {}

  // The rename itself on disk; the file is whole either way, so a failure
  // here changes nothing for the caller.
  void sync_directory() const {
    int dir = ::open(fs::path(target_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
  }

  fs::path path_;
  int fd_;
  std::string target_;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : os_message(archive_errno(a));
}

Status unpack_entry(archive* a, archive_entry* entry, const std::string& appimage_path) {
  StagedFile staged = TAVRIN_TRY(StagedFile::create(appimage_path));
  la_int64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) {
      // A hole at the end of a sparse entry.
      if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= written) break;
      offset = archive_entry_size(entry);
      size = 0;
    } else if (rc < ARCHIVE_WARN) {
      return fail(archive_message(a));
    }
    // A sparse entry skips its holes; they read back as zeros.
    static constexpr char kZeros[4096] = {};
    while (written < offset) {
      std::size_t gap = static_cast<std::size_t>(std::min<la_int64_t>(offset - written, sizeof kZeros));
      TAVRIN_TRY(staged.write(kZeros, gap));
      written += static_cast<la_int64_t>(gap);
    }
    if (size == 0 && rc == ARCHIVE_EOF) break;
    TAVRIN_TRY(staged.write(block, size));
    written += static_cast<la_int64_t>(size);
  }
  std::optional<timespec> mtime;
  if (archive_entry_mtime_is_set(entry))
    mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  const mode_t mode = (archive_entry_perm(entry) & kArchiveModeMask) | kOwnerReadRun;
  return staged.commit(mode, mtime);
}

Status install_from_archive(const DownloadedPackage& package, const std::string& appimage_path) {
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return fail(os_message(ENOMEM));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Its own descriptor: the reader moves the offset and closes nothing.
  if (::lseek(package.fd(), 0, SEEK_SET) != 0) return fail(os_message(errno));
  if (archive_read_open_fd(reader.get(), package.fd(), kArchiveBlockSize) != ARCHIVE_OK)
    return fail(archive_message(reader.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF || rc == ARCHIVE_FATAL) break;  // an unreadable rest ends the search
    if (rc == ARCHIVE_RETRY) continue;
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || !has_appimage_extension(path)) continue;
    // Only a regular file can become the program: a symlink, hard link or
    // device of that name is not the AppImage.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    return unpack_entry(reader.get(), entry, appimage_path);
  }
  return fail(std::string(kAppImageNotInArchive));
}

}  // namespace

Status install_appimage(DownloadedPackage& package, const std::string& appimage_path) {
  struct stat appimage_info {};
  if (::stat(appimage_path.c_str(), &appimage_info) != 0) return std::unexpected(os_error(errno));
  std::array<std::uint8_t, kPayloadHeadSize> head{};
  const std::size_t head_size = TAVRIN_TRY(package.read_head(head));
  const PayloadFormat format =
      TAVRIN_TRY(check_payload_format(std::span(head).first(head_size), std::nullopt));
  if (format == PayloadFormat::kGzipTar) return install_from_archive(package, appimage_path);
  return package.commit_as(appimage_path, appimage_info.st_mode & kPermissionBits);
}

}  // namespace tavrin::update
