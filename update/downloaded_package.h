// A release package downloaded straight into the file it is installed from:
// created owner-only and never executable, hashed as the bytes arrive,
// verified before anything may use it, and removed unless installed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/app_config.h"
#include "update/resume_rules.h"
#include "update/settings.h"
#include "update/temp_dir.h"
#include "update/updater.h"

namespace tavrin::update {

inline constexpr std::string_view kNoTemporaryDirectory = "failed to create temporary directory";

// What the install will replace: the package kind (read from the marker)
// and the AppImage for an AppImage build.
struct InstallTarget {
  std::optional<config::PackageKind> kind;
  std::string executable_path;
};

// The prefix of the file an AppImage update is downloaded into, beside the
// AppImage: ".<AppImage name>.new-".
std::string staged_name_prefix(const std::filesystem::path& appimage);

// A download that stopped part-way, found on disk with its record
// ("<file>.resume") beside it.
struct PartialDownload {
  std::filesystem::path file;
  std::optional<std::filesystem::path> dir;  // its own temporary directory, if it has one
  PartialRecord record;
};

// The record kept beside a partial file.
std::filesystem::path partial_record_path(const std::filesystem::path& file);

class DownloadedPackage {
 public:
  // A fresh ".<name>.new-XXXXXX" beside `target`, to become it by rename.
  static Result<DownloadedPackage> create_beside(const std::filesystem::path& target);
  // `file_name` in a fresh "<prefix>XXXXXX" directory of the first base
  // where one can be made.
  static Result<DownloadedPackage> create_in_temp_dir(std::span<const std::filesystem::path> bases,
                                                      std::string_view prefix,
                                                      std::string_view file_name);

  // Opens a partial download again to continue it: the file is cut back to
  // the bytes its record counts. Fails when it holds fewer.
  static Result<DownloadedPackage> reopen(const PartialDownload& partial);

  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  DownloadedPackage(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  Status append(std::span<const std::uint8_t> bytes);
  // Drops every byte: the download starts again from the first.
  Status restart();
  // Feeds the bytes already in the file to `consume`, in order.
  Status read_all(const std::function<void(std::span<const std::uint8_t>)>& consume) const;

  // What a stopped download may be continued from; nothing for one that
  // cannot be. The record is kept on disk beside the file as it grows.
  const std::optional<PartialRecord>& record() const { return record_; }
  Status set_record(std::optional<PartialRecord> record);
  // Leaves the file and its record on disk for the next attempt, when it
  // has a record and bytes; otherwise it goes as usual.
  void keep_for_resume();
  // Up to `out.size()` bytes from the start of the file; fewer when it is shorter.
  Result<std::size_t> read_head(std::span<std::uint8_t> out) const;
  // Gives it `mode`, flushes it to disk and renames it over `target`, which
  // then always holds either the old file or this one, whole.
  Status commit_as(const std::filesystem::path& target, mode_t mode);

 private:
  DownloadedPackage(std::filesystem::path path, int fd, std::optional<TempDir> dir)
      : path_(std::move(path)), fd_(fd), dir_(std::move(dir)) {}

  std::filesystem::path path_;
  int fd_ = -1;
  std::optional<TempDir> dir_;  // the package's own directory, if it has one
  std::uint64_t size_ = 0;
  std::uint64_t started_writeback_ = 0;  // bytes already handed to the disk
  std::optional<PartialRecord> record_;

  Status write_record();
};

// Downloads the record's package into `file`, hashing a prehashed
// signature's digest on the way, then verifies it: a plain signature is
// checked over the file on disk. Only a verified file is returned. A file
// that already holds bytes (a reopened partial) is continued with a range
// request, its bytes hashed first; a 200 answer starts it afresh. A download
// that stops part-way leaves `file` with a record when it can be continued.
Status download_and_verify(const UpdateRecord& record, const UpdaterSettings& settings,
                           DownloadedPackage& file);

// Removes what a killed update left: ".<name>.new-*" files beside the
// AppImage and "tavrin-update-*" directories in the base directories, when
// they belong to this user. The newest partial download that has a whole
// record, lies where this program downloads to, and holds the bytes its
// record counts is kept and returned.
std::optional<PartialDownload> remove_update_leftovers(const InstallTarget& target,
                                                       std::span<const std::filesystem::path> bases);

// The partial download when it belongs to the offered release (same URL and
// version); otherwise it is removed and nothing is returned.
std::optional<DownloadedPackage> adopt_partial(std::optional<PartialDownload> partial,
                                               const UpdateRecord& record);

// Removes a partial download and its record.
void discard_partial(const PartialDownload& partial);

}  // namespace tavrin::update
