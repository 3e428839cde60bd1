#include "update/downloaded_package.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "update/minisign.h"

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStagingRandomLength = 6;
constexpr std::string_view kUpdateTempPrefix = "tavrin-update-";
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
constexpr std::string_view kDownloadFailed = "`Download request failed with status: {}`";

Result<int> open_new(const fs::path& path) {
  // 0600: nothing runs the file, nor reads it, before it is verified.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_message(errno));
  return fd;
}

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The file on disk as one read-only mapping, for a plain signature, which
// covers the bytes themselves. The pages are the page cache's, not copies.
class MappedFile {
 public:
  static Result<MappedFile> map(int fd, std::uint64_t size) {
    if (size == 0) return MappedFile(nullptr, 0);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return fail(os_message(errno));
    ::madvise(data, size, MADV_SEQUENTIAL);
    return MappedFile(data, size);
  }
  MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

// Only names this program makes: the prefix, an optional "deb-" or "rpm-",
// six letters or digits.
bool is_update_temp_name(std::string_view name) {
  if (!name.starts_with(kUpdateTempPrefix)) return false;
  name.remove_prefix(kUpdateTempPrefix.size());
  if (name.starts_with("deb-") || name.starts_with("rpm-")) name.remove_prefix(4);
  if (name.size() != kStagingRandomLength) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

bool owned_by_us(const fs::path& path, bool directory) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
  return directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

}  // namespace

std::string staged_name_prefix(const fs::path& appimage) {
  return "." + appimage.filename().string() + ".new-";
}

Result<DownloadedPackage> DownloadedPackage::create_beside(const fs::path& target) {
  for (;;) {
    fs::path path = target.parent_path() /
                    (staged_name_prefix(target) + random_name_part(kStagingRandomLength));
    auto fd = open_new(path);
    if (fd) return DownloadedPackage(std::move(path), *fd, std::nullopt);
    if (errno != EEXIST) return std::unexpected(std::move(fd.error()));
  }
}

Result<DownloadedPackage> DownloadedPackage::create_in_temp_dir(std::span<const fs::path> bases,
                                                                std::string_view prefix,
                                                                std::string_view file_name) {
  for (const fs::path& base : bases) {
    auto dir = TempDir::create(base, prefix);
    if (!dir) continue;
    fs::path path = dir->path() / file_name;
    auto fd = open_new(path);
    if (!fd) continue;  // the directory goes with `dir`
    return DownloadedPackage(std::move(path), *fd, std::move(*dir));
  }
  return fail(std::string(kNoTemporaryDirectory));
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      dir_(std::move(other.dir_)),
      size_(other.size_),
      started_writeback_(other.started_writeback_) {
  other.fd_ = -1;
  other.path_.clear();
  other.dir_.reset();
}

DownloadedPackage::~DownloadedPackage() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  // dir_ removes itself.
}

Status DownloadedPackage::append(std::span<const std::uint8_t> bytes) {
  TAVRIN_TRY(write_all(fd_, bytes.data(), bytes.size()));
  size_ += bytes.size();
  // Start writing what has come to disk while the rest arrives, so that the
  // flush before the install has little left to wait for. Only a hint: a
  // file system without it is flushed at the end all the same.
  if (size_ - started_writeback_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(started_writeback_),
                      static_cast<off_t>(size_ - started_writeback_), SYNC_FILE_RANGE_WRITE);
    started_writeback_ = size_;
  }
  return {};
}

Result<std::size_t> DownloadedPackage::read_head(std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_message(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status DownloadedPackage::commit_as(const fs::path& target, mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return fail(os_message(errno));
  if (::fsync(fd_) != 0) return fail(os_message(errno));
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_message(errno));
  path_.clear();
  // The rename itself on disk; the file is whole either way.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Status download_and_verify(const UpdateRecord& record, const UpdaterSettings& settings,
                           DownloadedPackage& file) {
  // A signature that cannot be read fails the update, but only once the
  // server has answered: a missing package is reported as such, and the
  // body of a found one is not read for nothing.
  Result<PackageVerifier> verifier = PackageVerifier::create(record.signature, settings.pubkey);
  const BodySink sink = [&](std::span<const std::uint8_t> bytes) -> Status {
    if (!verifier) return std::unexpected(verifier.error());
    verifier->update(bytes);
    return file.append(bytes);
  };
  auto response = http_get_streamed(record.download_url, download_options(record), sink);
  if (!response) return fail(std::move(response.error().message));
  if (response->status < 200 || response->status > 299)
    return fail(fill(kDownloadFailed, status_text(response->status)));

  if (!verifier) return std::unexpected(std::move(verifier.error()));

  std::optional<MappedFile> mapped;
  if (!verifier->prehashed()) mapped.emplace(TAVRIN_TRY(MappedFile::map(file.fd(), file.size())));
  return verifier->finish(mapped ? mapped->bytes() : std::span<const std::uint8_t>(),
                         record.version.to_string(), download_file_name(record.download_url),
                         settings.require_signed_version);
}

void remove_update_leftovers(const InstallTarget& target, std::span<const fs::path> bases) {
  std::error_code ignored;
  if (!target.executable_path.empty()) {
    const fs::path appimage(target.executable_path);
    const std::string staged = staged_name_prefix(appimage);
    for (const auto& entry : fs::directory_iterator(appimage.parent_path(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(staged) && name.size() == staged.size() + kStagingRandomLength &&
          owned_by_us(entry.path(), false))
        fs::remove(entry.path(), ignored);
    }
  }
  for (const fs::path& base : bases) {
    for (const auto& entry : fs::directory_iterator(base, ignored)) {
      const std::string name = entry.path().filename().string();
      if (is_update_temp_name(name) && owned_by_us(entry.path(), true))
        fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace tavrin::update
