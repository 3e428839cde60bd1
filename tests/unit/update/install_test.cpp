// The install procedures on real files: payload formats, base directories,
// temporary directories, the AppImage replacement with ELF and tar.gz
// payloads, and the failures that must leave the old AppImage as it was.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/unit/scratch_dir.h"
#include "update/appimage_install.h"
#include "update/downloaded_package.h"
#include "update/payload_format.h"
#include "update/temp_dir.h"
#include "update/updater.h"

namespace tavrin::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using config::PackageKind;

// Copies the characters of text into bytes, with no terminating zero.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Pads with 0x41 or truncates to exactly size bytes. This lets a case sit just above or below the
// length that check_payload_format demands.
Bytes with_size(Bytes start, std::size_t size) {
  start.resize(size, 0x41);
  return start;
}

// These are only leading bytes. Cases pad them with with_size to reach the lengths the check
// requires.
const Bytes kElfStart = {0x7F, 'E', 'L', 'F'};
const Bytes kGzipStart = {0x1F, 0x8B, 0x08};
const Bytes kRpmStart = {0xED, 0xAB, 0xEE, 0xDB};
const Bytes kDebStart = bytes_of("!<arch>\ndebian-binary");

TEST(PayloadFormat, KindAndFirstBytesChooseTheProcedure) {
  struct Case {
    std::optional<PackageKind> kind;
    Bytes payload;
    std::optional<PayloadFormat> expected;
  };
  // The table's edges are as follows. The 21-byte deb prefix passes, but the same prefix cut to 20
  // bytes or with its last letter changed fails. RPM needs 97 bytes, since 96 fails. ELF needs 53,
  // since 52 fails. Gzip passes at three bytes, fails at two, and fails with a different third
  // byte. With no kind, only ELF and gzip pass. MSI and empty input always fail.
  const Case cases[] = {
      {PackageKind::kDeb, kDebStart, PayloadFormat::kDeb},
      {PackageKind::kDeb, with_size(kDebStart, 20), std::nullopt},
      {PackageKind::kDeb, bytes_of("!<arch>\ndebian-binarX"), std::nullopt},
      {PackageKind::kDeb, with_size(kElfStart, 100), std::nullopt},
      {PackageKind::kRpm, with_size(kRpmStart, 97), PayloadFormat::kRpm},
      {PackageKind::kRpm, with_size(kRpmStart, 96), std::nullopt},
      {PackageKind::kRpm, with_size(kDebStart, 200), std::nullopt},
      {PackageKind::kAppImage, kGzipStart, PayloadFormat::kGzipTar},
      {PackageKind::kAppImage, Bytes{0x1F, 0x8B}, std::nullopt},
      {PackageKind::kAppImage, Bytes{0x1F, 0x8B, 0x09, 0, 0}, std::nullopt},
      {PackageKind::kAppImage, with_size(kElfStart, 53), PayloadFormat::kElf},
      {PackageKind::kAppImage, with_size(kElfStart, 52), std::nullopt},
      {PackageKind::kAppImage, with_size(kDebStart, 100), std::nullopt},
      {std::nullopt, with_size(kElfStart, 53), PayloadFormat::kElf},
      {std::nullopt, kGzipStart, PayloadFormat::kGzipTar},
      {std::nullopt, with_size(kRpmStart, 100), std::nullopt},
      {PackageKind::kMsi, with_size(kElfStart, 100), std::nullopt},
      {std::nullopt, Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto format = check_payload_format(c.payload, c.kind);
    if (c.expected) {
      ASSERT_TRUE(format.has_value()) << c.payload.size();
      EXPECT_EQ(*format, *c.expected);
    } else {
      ASSERT_FALSE(format.has_value()) << c.payload.size();
      // Every rejection carries this same message, whatever the cause.
      EXPECT_EQ(format.error().message, "invalid updater binary format");
    }
  }
}

TEST(BaseDirectories, OrderFallbacksAndRelativePaths) {
  struct Case {
    BaseDirectoryInputs inputs;
    std::vector<fs::path> expected;
  };
  const fs::path cwd = "/work/here";
  // The inputs are the temporary directory, the cache directory, the home, the executable path and
  // the working directory. The result is the temporary directory, then the cache directory, then
  // the executable's folder. An unset temporary directory becomes /tmp. An unset or relative cache
  // becomes home/.cache, or is left out when there is no home. Relative paths are joined to the
  // working directory, so a bare executable name gives "/work/here/.".
  const Case cases[] = {
      {{"/t", "/c", "/home/u", "/opt/app/Tavrin.AppImage", cwd}, {"/t", "/c", "/opt/app"}},
      {{std::nullopt, std::nullopt, "/home/u", "/opt/app/Tavrin.AppImage", cwd},
       {"/tmp", "/home/u/.cache", "/opt/app"}},
      // A relative XDG_CACHE_HOME is ignored in favour of the home's cache.
      {{"/t", "cache", "/home/u", "/usr/bin/tavrin", cwd}, {"/t", "/home/u/.cache", "/usr/bin"}},
      {{"/t", "cache", std::nullopt, "/usr/bin/tavrin", cwd}, {"/t", "/usr/bin"}},
      {{"tmp", std::nullopt, std::nullopt, "Tavrin.AppImage", cwd},
       {"/work/here/tmp", "/work/here/."}},
      {{"tmp", std::nullopt, "rel-home", "apps/Tavrin.AppImage", cwd},
       {"/work/here/tmp", "/work/here/rel-home/.cache", "/work/here/apps"}},
  };
  for (const Case& c : cases) EXPECT_EQ(base_directories(c.inputs), c.expected);
}

using test_files::read_file;
using test_files::Scratch;

// The chmod after writing sets the exact mode whatever the umask. An ASSERT inside this void
// helper only returns from the helper, so the calling test goes on after a failure.
void write_file(const fs::path& path, std::string_view content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Lists names one level deep, so a leftover inside a subdirectory shows up only as that
// subdirectory's name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Masks to permission, set-id and sticky bits, dropping the file type, so results compare directly
// with values like 0751. A failed stat records a failure and gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(TempDir, FreshOwnerOnlyDirectoryRemovedWithItsContents) {
  Scratch scratch;
  // With the umask at zero during create, the 0700 checked below must come from TempDir itself and
  // not from the process mask.
  const mode_t old_umask = umask(0);
  auto dir = TempDir::create(scratch.path(), "tavrin-update-deb-");
  umask(old_umask);
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  const fs::path path = dir->path();
  EXPECT_EQ(path.parent_path(), scratch.path());
  const std::string name = path.filename().string();
  // The name is the prefix followed by six alphanumeric characters.
  ASSERT_EQ(name.size(), std::string("tavrin-update-deb-").size() + 6);
  EXPECT_TRUE(name.starts_with("tavrin-update-deb-"));
  for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_EQ(mode_of(path), 0700u);
  write_file(path / "package.deb", "x", 0600);
  fs::create_directory(path / "inner");
  { TempDir moved = std::move(*dir); }
  EXPECT_FALSE(fs::exists(path));

  // When the parent does not exist, the error carries the system's own text for the failure.
  auto missing = TempDir::create(scratch / "absent", "p-");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

// A gzip-compressed tar archive built with libarchive.
struct TarEntry {
  // Must be relative to the archive root; matching below looks at the extension after any folders.
  std::string path{};
  std::string content{};
  // Goes into the archive as the entry's permissions. The install cases show which of these bits
  // survive.
  mode_t mode = 0755;
  // Uses libarchive's AE_IF* file-type values. The default makes a plain regular file.
  mode_t type = AE_IFREG;
  std::string link{};  // symlink target or hard-link source
  // A fixed time, so tests can compare the installed file's modification time against it.
  time_t mtime = 1700000000;
};

// The whole compressed archive has to fit in the 1 MiB buffer. After close, used holds the number
// of bytes written, which is what is returned.
Bytes tar_gz(const std::vector<TarEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, e.mtime, 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    // A regular entry with link set becomes a hard link to that path, not a file with data.
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    // Links and other types get size zero and no data, so only plain regular entries carry
    // content.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? e.content.size() : 0);
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

// An AppImage in its own directory, a base directory beside it, and what
// an install must leave behind.
class AppImageFixture : public testing::Test {
 protected:
  // The AppImage starts with kOld at the unusual mode 0751, so the tests can tell whether an
  // install kept or changed the mode.
  void SetUp() override {
    fs::create_directory(app_dir());
    fs::create_directory(base());
    write_file(appimage(), kOld, 0751);
  }
  fs::path app_dir() const { return scratch_ / "apps"; }
  fs::path base() const { return scratch_ / "base"; }
  // The space in the name makes every path built from it carry a space.
  fs::path appimage() const { return app_dir() / "Tavrin Trading.AppImage"; }

  // The payload as the download leaves it beside the AppImage, then
  // installed; what is left of the download goes with it, as in the task.
  Status install(const Bytes& payload) {
    // Stages the payload exactly as a download would. An error from creating the staging file is
    // returned as it is.
    auto file = DownloadedPackage::create_beside(appimage());
    if (!file) return std::unexpected(std::move(file.error()));
    TAVRIN_TRY(file->append(payload));
    return install_appimage(*file, appimage().string());
  }

  // Nothing but the AppImage beside it, and no temporary directory anywhere.
  void expect_clean() const {
    // Any staging file, resume record or temporary directory left behind makes these sets differ.
    EXPECT_EQ(names_in(app_dir()), std::set<std::string>{"Tavrin Trading.AppImage"});
    EXPECT_TRUE(names_in(base()).empty());
  }

  void expect_untouched() const {
    EXPECT_EQ(read_file(appimage()), kOld);
    EXPECT_EQ(mode_of(appimage()), 0751u);
    expect_clean();
  }

  // The literal is split after the hex escape, because "\x7fE" would otherwise read the E as a
  // further hex digit.
  static constexpr std::string_view kOld = "\x7f" "ELF old program";
  Scratch scratch_;
};

// Pads to at least 64 bytes, above the 53-byte minimum the format check accepts for ELF.
Bytes elf(std::string_view body) {
  Bytes payload = kElfStart;
  payload.insert(payload.end(), body.begin(), body.end());
  return with_size(payload, std::max<std::size_t>(payload.size(), 64));
}

TEST_F(AppImageFixture, ElfPayloadReplacesTheFileAndKeepsTheOldMode) {
  const Bytes payload = elf("new program");
  ASSERT_TRUE(install(payload).has_value());
  EXPECT_EQ(read_file(appimage()), std::string(payload.begin(), payload.end()));
  EXPECT_EQ(mode_of(appimage()), 0751u);
  expect_clean();
}

TEST_F(AppImageFixture, ArchiveEntryIsInstalledWithASafeModeAndItsTime) {
  struct Case {
    std::vector<TarEntry> entries;
    std::string expected_content;
    mode_t expected_mode;
    time_t expected_mtime;
  };
  // The mode rows trace as follows. 07755 becomes 0755, 0600 becomes 0700, and 0644 becomes 0744.
  // The owner always gains read, write and run, set-id and sticky bits are dropped, and group and
  // other bits are kept. "x.appimage" is skipped because of its case, so the first match is the
  // folder entry, with its own time.
  const Case cases[] = {
      // The first entry whose extension is exactly "AppImage", in any folder.
      {{{"README", "r"}, {"x.appimage", "lower"}, {"dir/Tavrin.AppImage", "first", 0750, AE_IFREG, "", 1600000000},
        {"Other.AppImage", "second"}},
       "first", 0750, 1600000000},
      // Set-id and sticky bits go; the owner can always read and run it.
      {{{"Tavrin.AppImage", "setuid", 07755}}, "setuid", 0755, 1700000000},
      {{{"Tavrin.AppImage", "private", 0600}}, "private", 0700, 1700000000},
      {{{"Tavrin.AppImage", "", 0644}}, "", 0744, 1700000000},
      // Not the program: links and devices of that name are passed over.
      {{{"Tavrin.AppImage", "", 0777, AE_IFLNK, "/etc/passwd"},
        {"Hard.AppImage", "", 0755, AE_IFREG, "README"},
        {"Dev.AppImage", "", 0666, AE_IFCHR},
        {"Real.AppImage", "real"}},
       "real", 0755, 1700000000},
  };
  for (const Case& c : cases) {
    // Each case starts from the old AppImage again, since the previous case replaced it.
    write_file(appimage(), kOld, 0751);
    ASSERT_TRUE(install(tar_gz(c.entries)).has_value()) << c.expected_content;
    EXPECT_EQ(read_file(appimage()), c.expected_content);
    EXPECT_EQ(mode_of(appimage()), c.expected_mode) << c.expected_content;
    struct stat info {};
    ASSERT_EQ(stat(appimage().c_str(), &info), 0);
    // The installed file takes the archive entry's modification time, not the time of the install.
    EXPECT_EQ(info.st_mtim.tv_sec, c.expected_mtime) << c.expected_content;
    expect_clean();
  }
}

TEST_F(AppImageFixture, FailuresLeaveTheOldAppImageAsItWas) {
  struct Case {
    std::string name;
    Bytes payload;
    std::string message;
  };
  // Each row fails a different way: no exactly named regular file, only a link, a broken gzip
  // stream, or a payload of no accepted format.
  const Case cases[] = {
      {"lower-case extension only", tar_gz({{"Tavrin.appimage", "x"}}),
       "binary for the current target not found in the archive"},
      {"symlink only", tar_gz({{"Tavrin.AppImage", "", 0777, AE_IFLNK, "/bin/sh"}}),
       "binary for the current target not found in the archive"},
      {"leading dot is no extension", tar_gz({{"dir/.AppImage", "x"}}),
       "binary for the current target not found in the archive"},
      // The archive reader's own words, whatever they are.
      {"broken gzip", Bytes{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}, ""},
      {"not a program", with_size(bytes_of("#!/bin/sh\n"), 100), "invalid updater binary format"},
  };
  for (const Case& c : cases) {
    auto result = install(c.payload);
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.message.empty())
      EXPECT_FALSE(result.error().message.empty()) << c.name;
    else
      EXPECT_EQ(result.error().message, c.message) << c.name;
    // Every failure must leave the old content, the 0751 mode and no staging file.
    expect_untouched();
  }
}

TEST_F(AppImageFixture, DownloadIsNeverRunnableAndGoesUnlessCommitted) {
  // The staging name is a dot, the AppImage's name and ".new-", followed by six characters. The
  // leading dot hides it from plain listings.
  const std::string prefix = ".Tavrin Trading.AppImage.new-";
  fs::path path;
  {
    auto file = DownloadedPackage::create_beside(appimage());
    ASSERT_TRUE(file.has_value()) << file.error().message;
    path = file->path();
    EXPECT_EQ(path.parent_path(), app_dir());
    EXPECT_TRUE(path.filename().string().starts_with(prefix)) << path;
    EXPECT_EQ(path.filename().string().size(), prefix.size() + 6) << path;
    ASSERT_TRUE(file->append(elf("new")).has_value());
    // Mode 0600 means no run bits while the bytes are unverified.
    EXPECT_EQ(mode_of(path), 0600u) << "a download must not be runnable before it is verified";
  }
  // Leaving the scope without commit_as or keep_for_resume deletes the staging file.
  EXPECT_FALSE(fs::exists(path)) << "an abandoned download stays behind";
  expect_untouched();

  auto file = DownloadedPackage::create_beside(appimage());
  ASSERT_TRUE(file.has_value());
  const Bytes payload = elf("new");
  ASSERT_TRUE(file->append(payload).has_value());
  // commit_as takes the mode to give the installed file. Afterwards only the AppImage remains in
  // its folder.
  ASSERT_TRUE(file->commit_as(appimage(), 0751).has_value());
  EXPECT_EQ(read_file(appimage()), std::string(payload.begin(), payload.end()));
  expect_clean();
}

TEST_F(AppImageFixture, LeftoversOfAKilledUpdateAreRemovedAndNothingElse) {
  struct Entry {
    fs::path path;
    char type;  // f file, d directory with a file inside, l symbolic link
    bool removed;
  };
  // A staging name is removed only when it is followed by exactly six characters and is a file.
  // Four characters, another AppImage's name, or a symbolic link are all kept. In the base
  // directories, only the plain, deb and rpm temporary-directory prefixes are removed, and only
  // when they are directories. The pkg prefix and a file with a directory's name stay.
  const Entry entries[] = {
      {app_dir() / ".Tavrin Trading.AppImage.new-Ab12Cd", 'f', true},
      {app_dir() / ".Tavrin Trading.AppImage.new-Ab12", 'f', false},
      {app_dir() / ".Other.AppImage.new-Ab12Cd", 'f', false},
      {app_dir() / ".Tavrin Trading.AppImage.new-zzz999", 'l', false},
      {base() / "tavrin-update-Ab12Cd", 'd', true},
      {base() / "tavrin-update-deb-Ab12Cd", 'd', true},
      {base() / "tavrin-update-rpm-Ab12Cd", 'd', true},
      {base() / "tavrin-update-pkg-Ab12Cd", 'd', false},
      {base() / "tavrin-update-Zz99Yy", 'f', false},
      {base() / "notes", 'd', false},
  };
  for (const Entry& e : entries) {
    if (e.type == 'f') write_file(e.path, "x", 0600);
    if (e.type == 'd') {
      fs::create_directory(e.path);
      write_file(e.path / "package.deb", "x", 0600);
    }
    // The link points at the AppImage, so the final content check also shows that nothing was
    // removed through the link.
    if (e.type == 'l') fs::create_symlink(appimage(), e.path);
  }
  // A base directory that does not exist must not stop the cleanup of the ones that do.
  const std::vector<fs::path> bases = {scratch_ / "missing", base()};
  remove_update_leftovers(InstallTarget{.kind = std::nullopt, .executable_path = appimage().string()},
                          bases);
  for (const Entry& e : entries)
    EXPECT_EQ(!fs::exists(fs::symlink_status(e.path)), e.removed) << e.path;
  EXPECT_EQ(read_file(appimage()), kOld);
}

// A partial download as a stopped attempt leaves it: `content` on disk and
// a record counting `received` bytes of it.
void write_partial(const fs::path& file, std::string_view content, std::uint64_t received,
                   std::string_view url = "https://dl.test/Tavrin.AppImage") {
  // The record is written to partial_record_path beside the file, and its received count can
  // differ from the file's size.
  write_file(file, content, 0600);
  write_file(partial_record_path(file),
             serialize_partial_record(PartialRecord{.url = std::string(url),
                                                    .version = "0.3.0",
                                                    .validator = "\"r1\"",
                                                    .received = received}),
             0600);
}

// Offers version as an update over 0.2.0. The parse value() calls expect valid input.
UpdateRecord offered(std::string_view url, std::string_view version = "0.3.0") {
  return UpdateRecord{.version = semver::parse(version).value(),
                      .current_version = semver::parse("0.2.0").value(),
                      .download_url = url::Url::parse(url).value(),
                      .signature = "",
                      .headers = {}};
}

TEST_F(AppImageFixture, OnlyTheNewestWholePartialBesideTheAppImageIsKept) {
  const fs::path staged = app_dir() / ".Tavrin Trading.AppImage.new-";
  const auto minutes_ago = [](int minutes) {
    return fs::file_time_type::clock::now() - std::chrono::minutes(minutes);
  };
  // Tracing the rules: Older1 is whole (10 bytes on disk, record counts 6) but older. Short1 is
  // the newest by time, yet it holds fewer bytes than its record counts, so it is not whole.
  // Torn11's record does not parse. Nofile.resume has no file. The deb directory does not match an
  // AppImage target. That leaves Newest kept, and the rest removed.
  write_partial(staged.string() + "Older1", "0123456789", 6);
  fs::last_write_time(staged.string() + "Older1", minutes_ago(5));
  write_partial(staged.string() + "Newest", "01234567", 8);
  fs::last_write_time(staged.string() + "Newest", minutes_ago(1));
  write_partial(staged.string() + "Short1", "0123", 8);  // lost bytes its record counts
  write_file(staged.string() + "Torn11", "0123", 0600);
  write_file(staged.string() + "Torn11.resume", R"({"format":1,"url":)", 0600);
  write_file(staged.string() + "Nofile.resume", "{}", 0600);  // its file has gone
  // Whole, but not where an AppImage build downloads to.
  fs::create_directory(base() / "tavrin-update-deb-Ab12Cd");
  write_partial(base() / "tavrin-update-deb-Ab12Cd" / "package.deb", "deb", 3);
  const std::vector<fs::path> bases = {base()};
  auto kept = remove_update_leftovers(
      InstallTarget{.kind = std::nullopt, .executable_path = appimage().string()}, bases);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->file, staged.string() + "Newest");
  // A partial beside the AppImage has no directory of its own.
  EXPECT_FALSE(kept->dir.has_value());
  EXPECT_EQ(kept->record.received, 8u);
  EXPECT_EQ(names_in(app_dir()), (std::set<std::string>{"Tavrin Trading.AppImage",
                                                        ".Tavrin Trading.AppImage.new-Newest",
                                                        ".Tavrin Trading.AppImage.new-Newest.resume"}));
  EXPECT_TRUE(names_in(base()).empty());

  // Another release at the same URL, or another URL: not continued, removed.
  for (const UpdateRecord& other : {offered("https://dl.test/Tavrin.AppImage", "0.3.1"),
                                    offered("https://dl.test/Other.AppImage")}) {
    // The partial is written again each round, because a refused adopt_partial removes the file
    // and its record.
    write_partial(kept->file, "01234567", 8);
    // A different version at the same URL, or a different URL, is refused.
    EXPECT_FALSE(adopt_partial(kept, other).has_value());
    expect_untouched();
  }
}

TEST_F(AppImageFixture, StoppedDownloadIsKeptAndContinuedFromWhatItsRecordCounts) {
  const std::string url = "https://dl.test/Tavrin.AppImage";
  fs::path path;
  {
    auto file = DownloadedPackage::create_beside(appimage());
    ASSERT_TRUE(file.has_value());
    path = file->path();
    ASSERT_TRUE(file->set_record(PartialRecord{.url = url, .version = "0.3.0", .validator = "\"r1\""}).has_value());
    ASSERT_TRUE(file->append(bytes_of("first half")).has_value());
    // Marks the download to be kept, with its record, when the object is destroyed.
    file->keep_for_resume();
  }
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(mode_of(path), 0600u);
  // Bytes written after the record was last saved may be torn: dropped.
  { std::ofstream(path, std::ios::app) << "torn"; }
  // Made runnable here so the test can see that adopt_partial gives it mode 0600 again.
  chmod(path.c_str(), 0755);

  const std::vector<fs::path> bases = {base()};
  auto kept = remove_update_leftovers(
      InstallTarget{.kind = std::nullopt, .executable_path = appimage().string()}, bases);
  ASSERT_TRUE(kept.has_value());
  // The count is the ten bytes of "first half". The four torn bytes appended after the last record
  // save are cut off, as the size below shows.
  EXPECT_EQ(kept->record.received, 10u);
  EXPECT_EQ(kept->record.validator, "\"r1\"");
  auto resumed = adopt_partial(kept, offered(url));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->size(), 10u);
  EXPECT_EQ(mode_of(path), 0600u) << "a partial download is never runnable";
  ASSERT_TRUE(resumed->append(bytes_of(", second")).has_value());
  std::string seen;
  ASSERT_TRUE(resumed->read_all([&](std::span<const std::uint8_t> bytes) {
    seen.append(bytes.begin(), bytes.end());
  }).has_value());
  EXPECT_EQ(seen, "first half, second");

  // A 200 answer starts it afresh.
  ASSERT_TRUE(resumed->restart().has_value());
  ASSERT_TRUE(resumed->append(bytes_of("whole")).has_value());
  EXPECT_EQ(read_file(path), "whole");
  // Not kept (failed verification, or no validator): file and record go.
  resumed.reset();
  expect_untouched();
}

TEST_F(AppImageFixture, RecordFollowsTheBytesSoAnEndWithoutAWordLosesLittle) {
  auto file = DownloadedPackage::create_beside(appimage());
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->set_record(PartialRecord{.url = "https://dl.test/a", .version = "0.3.0", .validator = "\"r1\""}).has_value());
  // Reads the record's received count from disk. value() expects the record to parse.
  auto on_disk = [&] { return parse_partial_record(read_file(partial_record_path(file->path()))).value().received; };
  EXPECT_EQ(on_disk(), 0u);
  const Bytes mebibyte(1024 * 1024, 0x41);
  ASSERT_TRUE(file->append(mebibyte).has_value());
  EXPECT_EQ(on_disk(), mebibyte.size());
  ASSERT_TRUE(file->append(bytes_of("a few more")).has_value());
  // The record is saved each time another mebibyte arrives. So 1048576 is saved after the first
  // append, and the extra ten bytes are not yet counted. If the process ends without warning, less
  // than a mebibyte is downloaded again.
  EXPECT_EQ(on_disk(), mebibyte.size()) << "rewritten once a mebibyte, not for every chunk";
}

TEST_F(AppImageFixture, PartialOfAPackageBuildIsKeptInItsOwnDirectory) {
  fs::create_directory(base() / "tavrin-update-deb-Ab12Cd");
  write_partial(base() / "tavrin-update-deb-Ab12Cd" / "package.deb", "deb bytes", 3,
                "https://dl.test/t.deb");
  fs::create_directory(base() / "tavrin-update-rpm-Ab12Cd");
  write_partial(base() / "tavrin-update-rpm-Ab12Cd" / "package.rpm", "rpm", 3, "https://dl.test/t.rpm");
  write_partial(app_dir() / ".Tavrin Trading.AppImage.new-Ab12Cd", "app", 3);
  // The same base twice (TMPDIR and the program's folder, say) lists it twice.
  const std::vector<fs::path> bases = {base(), base()};
  // With a deb target, only the deb directory is kept. The rpm directory and the AppImage staging
  // file go. The base listed twice still yields one kept partial.
  auto kept = remove_update_leftovers(
      InstallTarget{.kind = PackageKind::kDeb, .executable_path = appimage().string()}, bases);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->dir, base() / "tavrin-update-deb-Ab12Cd");
  EXPECT_EQ(names_in(base()), std::set<std::string>{"tavrin-update-deb-Ab12Cd"});
  EXPECT_EQ(names_in(app_dir()), std::set<std::string>{"Tavrin Trading.AppImage"});
  {
    auto resumed = adopt_partial(kept, offered("https://dl.test/t.deb"));
    ASSERT_TRUE(resumed.has_value());
    EXPECT_EQ(resumed->size(), 3u);
  }
  // Once an adopted package partial is destroyed without being kept, its directory is removed
  // along with it.
  EXPECT_TRUE(names_in(base()).empty()) << "its directory goes with it";
}

TEST_F(AppImageFixture, MissingAppImageGivesTheSystemsMessage) {
  fs::remove(appimage());
  auto result = install(elf("new"));
  ASSERT_FALSE(result.has_value());
  // The error carries the system's text for the failed operation, and no new AppImage is created.
  EXPECT_EQ(result.error().message, "No such file or directory");
  EXPECT_FALSE(fs::exists(appimage()));
}

// A write that the file system refuses half-way (here: the file size
// limit, as a full disk would) leaves the old program and no partial file.
TEST_F(AppImageFixture, WriteFailureHalfWayKeepsTheOldAppImage) {
  // Forking confines the file-size limit to the child. Ignoring SIGXFSZ makes an oversized write
  // fail with an error instead of killing the process. The 64 KiB payload exceeds the 4096-byte
  // limit. The child reports only through its exit status and uses _exit, so test failures inside
  // it are not seen by the parent.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto result = install(with_size(elf("big"), 64 * 1024));
    _exit(!result.has_value() && result.error().message == "File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the install did not fail with the system's message";
  // The check runs in the parent, after the child has exited, on what the failed install left on
  // disk.
  expect_untouched();
}

}  // namespace
}  // namespace tavrin::update
