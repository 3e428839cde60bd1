#include "update/downloaded_package.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <set>
#include <utility>

#include "update/minisign.h"
#include "update/package_install.h"
#include "update/payload_format.h"

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStagingRandomLength = 6;
constexpr std::string_view kUpdateTempPrefix = "tavrin-update-";
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
constexpr std::string_view kDownloadFailed = "`Download request failed with status: {}`";
constexpr std::string_view kRecordSuffix = ".resume";
constexpr std::string_view kUnaskedRange = "the server answered with a range that was not asked for";
constexpr std::size_t kReadBlock = 1024 * 1024;
constexpr std::uint64_t kRecordStep = 1024 * 1024;
constexpr std::string_view kBadRecord = "the partial download is shorter than its record";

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

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text(limit + 1, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > limit) return std::nullopt;
  text.resize(done);
  return text;
}

// A partial download worth keeping: ours, with a whole record, holding at
// least the bytes the record counts.
std::optional<PartialDownload> read_partial(const fs::path& file, std::optional<fs::path> dir) {
  const fs::path record_path = partial_record_path(file);
  if (!owned_by_us(file, false) || !owned_by_us(record_path, false)) return std::nullopt;
  auto text = read_small_file(record_path, kMaxPartialRecordBytes);
  if (!text) return std::nullopt;
  auto record = parse_partial_record(*text);
  if (!record || record->received == 0) return std::nullopt;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < record->received)
    return std::nullopt;
  return PartialDownload{.file = file, .dir = std::move(dir), .record = std::move(*record)};
}

}  // namespace

fs::path partial_record_path(const fs::path& file) {
  return fs::path(file.string() + std::string(kRecordSuffix));
}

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

Result<DownloadedPackage> DownloadedPackage::reopen(const PartialDownload& partial) {
  int fd = ::open(partial.file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(os_message(errno));
  std::optional<TempDir> dir;
  if (partial.dir) dir = TempDir::adopt(*partial.dir);
  DownloadedPackage package(partial.file, fd, std::move(dir));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_message(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
      static_cast<std::uint64_t>(info.st_size) < partial.record.received)
    return fail(std::string(kBadRecord));
  // Owner-only and not executable, whatever happened to it meanwhile; the
  // bytes past what the record counts may be torn and are dropped.
  const off_t received = static_cast<off_t>(partial.record.received);
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, received) != 0 ||
      ::lseek(fd, received, SEEK_SET) != received)
    return fail(os_message(errno));
  package.size_ = partial.record.received;
  package.started_writeback_ = package.size_;
  package.record_ = partial.record;
  return package;
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      dir_(std::move(other.dir_)),
      size_(other.size_),
      started_writeback_(other.started_writeback_),
      record_(std::move(other.record_)) {
  other.fd_ = -1;
  other.path_.clear();
  other.dir_.reset();
}

DownloadedPackage::~DownloadedPackage() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    ::unlink(partial_record_path(path_).c_str());
  }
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
  // What is on disk counts for a later attempt from now on, should the
  // program end without a word. A record that cannot be written only costs
  // that attempt some bytes.
  if (record_ && size_ - record_->received >= kRecordStep) {
    record_->received = size_;
    (void)write_record();
  }
  return {};
}

Status DownloadedPackage::restart() {
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return fail(os_message(errno));
  size_ = 0;
  started_writeback_ = 0;
  return {};
}

Status DownloadedPackage::read_all(
    const std::function<void(std::span<const std::uint8_t>)>& consume) const {
  std::vector<std::uint8_t> block(kReadBlock);
  std::uint64_t at = 0;
  while (at < size_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size_ - at));
    ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_message(errno));
    if (n == 0) return fail(os_message(EIO));  // shorter than counted: cut meanwhile
    consume(std::span(block).first(static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status DownloadedPackage::set_record(std::optional<PartialRecord> record) {
  record_ = std::move(record);
  if (record_) {
    record_->received = size_;
    return write_record();
  }
  if (::unlink(partial_record_path(path_).c_str()) != 0 && errno != ENOENT)
    return fail(os_message(errno));
  return {};
}

Status DownloadedPackage::write_record() {
  const std::string text = serialize_partial_record(*record_);
  const fs::path path = partial_record_path(path_);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_message(errno));
  Status written = write_all(fd, text.data(), text.size());
  ::close(fd);
  return written;
}

void DownloadedPackage::keep_for_resume() {
  if (!record_ || size_ == 0 || path_.empty()) return;
  record_->received = size_;
  if (!write_record()) return;
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  if (dir_) dir_->keep();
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
  ::unlink(partial_record_path(path_).c_str());
  path_.clear();
  // The rename itself on disk; the file is whole either way.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {

Status download_into(const UpdateRecord& record, const UpdaterSettings& settings,
                     DownloadedPackage& file) {
  // A signature that cannot be read fails the update, but only once the
  // server has answered: a missing package is reported as such, and the
  // body of a found one is not read for nothing.
  Result<PackageVerifier> verifier = PackageVerifier::create(record.signature, settings.pubkey);
  HttpOptions options = download_options(record);
  const std::uint64_t offset = file.size();
  if (offset > 0) {
    // The digest covers the whole file: the bytes already here come first.
    if (verifier && verifier->prehashed())
      TAVRIN_TRY(file.read_all([&](std::span<const std::uint8_t> bytes) { verifier->update(bytes); }));
    for (HttpHeader& header : range_headers(offset, file.record()->validator))
      options.headers.push_back(std::move(header));
  }

  bool head_seen = false;
  const HeadSink on_head = [&](const HttpResponseHead& head) -> Status {
    head_seen = true;
    if (offset > 0) {
      switch (decide_resume(offset, head)) {
        case ResumeDecision::kContinue:
          return {};
        case ResumeDecision::kRefuse:
          return fail(std::string(kUnaskedRange));
        case ResumeDecision::kRestart:
          TAVRIN_TRY(file.restart());
          verifier = PackageVerifier::create(record.signature, settings.pubkey);
          break;
      }
    }
    std::optional<std::string> validator = resume_validator(head.etag, head.last_modified);
    if (!validator) return file.set_record(std::nullopt);
    return file.set_record(PartialRecord{.url = record.download_url.href(),
                                         .version = record.version.to_string(),
                                         .validator = std::move(*validator)});
  };
  const BodySink sink = [&](std::span<const std::uint8_t> bytes) -> Status {
    if (!verifier) return std::unexpected(verifier.error());
    verifier->update(bytes);
    return file.append(bytes);
  };
  auto response = http_get_streamed(record.download_url, options, sink, on_head);
  if (!response) {
    // A dropped link or a silent server: what arrived is kept for the next
    // attempt. Anything else (our own refusal, a full disk) is not.
    const auto stage = response.error().stage;
    if (stage == HttpError::Stage::kBody || stage == HttpError::Stage::kRequest)
      file.keep_for_resume();
    return fail(std::move(response.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    // Trouble on the server's side says nothing about the bytes kept; a 4xx
    // (a range past the end, a file gone) says they are no use.
    if (response->status >= 500) file.keep_for_resume();
    return fail(fill(kDownloadFailed, status_text(response->status)));
  }
  // A 2xx answer without a body never reached the head sink.
  if (!head_seen) TAVRIN_TRY(on_head(HttpResponseHead{.status = response->status}));

  if (!verifier) return std::unexpected(std::move(verifier.error()));

  std::optional<MappedFile> mapped;
  if (!verifier->prehashed()) mapped.emplace(TAVRIN_TRY(MappedFile::map(file.fd(), file.size())));
  return verifier->finish(mapped ? mapped->bytes() : std::span<const std::uint8_t>(),
                         record.version.to_string(), download_file_name(record.download_url),
                         settings.require_signed_version);
}

}  // namespace

Status download_and_verify(const UpdateRecord& record, const UpdaterSettings& settings,
                           DownloadedPackage& file) {
  Status done = download_into(record, settings, file);
  // Only a stopped download may stay for the next attempt (then `file` has
  // let go of it); a verified one is no partial, and one that failed
  // verification, or that the server refused, is removed with its record.
  if (done || !file.path().empty()) (void)file.set_record(std::nullopt);
  return done;
}

std::optional<PartialDownload> remove_update_leftovers(const InstallTarget& target,
                                                       std::span<const fs::path> bases) {
  std::error_code ignored;
  const bool appimage_build = takes_appimage_install(target.kind);
  std::vector<PartialDownload> partials;
  std::set<std::pair<dev_t, ino_t>> seen;  // a directory listed under two bases
  auto first_sight = [&](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && seen.emplace(info.st_dev, info.st_ino).second;
  };

  if (!target.executable_path.empty()) {
    const fs::path appimage(target.executable_path);
    const std::string staged = staged_name_prefix(appimage);
    const std::size_t file_length = staged.size() + kStagingRandomLength;
    for (const auto& entry : fs::directory_iterator(appimage.parent_path(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(staged)) continue;
      if (name.size() == file_length) {
        if (!owned_by_us(entry.path(), false)) continue;
        if (appimage_build) {
          if (auto partial = read_partial(entry.path(), std::nullopt); partial && first_sight(entry.path())) {
            partials.push_back(std::move(*partial));
            continue;
          }
        }
        fs::remove(entry.path(), ignored);
        fs::remove(partial_record_path(entry.path()), ignored);
      } else if (name.size() == file_length + kRecordSuffix.size() && name.ends_with(kRecordSuffix)) {
        // A record whose file has gone.
        const fs::path file = entry.path().parent_path() / name.substr(0, file_length);
        if (owned_by_us(entry.path(), false) && !fs::exists(fs::symlink_status(file, ignored)))
          fs::remove(entry.path(), ignored);
      }
    }
  }
  std::optional<PackagePlace> place;
  if (!appimage_build) place = package_place(*target.kind);
  for (const fs::path& base : bases) {
    for (const auto& entry : fs::directory_iterator(base, ignored)) {
      const std::string name = entry.path().filename().string();
      if (!is_update_temp_name(name) || !owned_by_us(entry.path(), true)) continue;
      if (place && name.starts_with(place->dir_prefix)) {
        const fs::path file = entry.path() / place->file_name;
        if (auto partial = read_partial(file, entry.path()); partial) {
          if (first_sight(entry.path())) partials.push_back(std::move(*partial));
          continue;
        }
      }
      fs::remove_all(entry.path(), ignored);
    }
  }

  // One download at a time: only the latest can be the one to continue.
  auto newest = std::ranges::max_element(partials, {}, [&](const PartialDownload& partial) {
    return fs::last_write_time(partial.file, ignored);
  });
  if (newest == partials.end()) return std::nullopt;
  PartialDownload kept = std::move(*newest);
  for (auto it = partials.begin(); it != partials.end(); ++it)
    if (it != newest) discard_partial(*it);
  return kept;
}

std::optional<DownloadedPackage> adopt_partial(std::optional<PartialDownload> partial,
                                               const UpdateRecord& record) {
  if (!partial) return std::nullopt;
  if (partial->record.url == record.download_url.href() &&
      partial->record.version == record.version.to_string()) {
    if (auto package = DownloadedPackage::reopen(*partial)) return std::move(*package);
  }
  discard_partial(*partial);
  return std::nullopt;
}

void discard_partial(const PartialDownload& partial) {
  std::error_code ignored;
  fs::remove(partial.file, ignored);
  fs::remove(partial_record_path(partial.file), ignored);
  if (partial.dir) fs::remove_all(*partial.dir, ignored);
}

}  // namespace tavrin::update
