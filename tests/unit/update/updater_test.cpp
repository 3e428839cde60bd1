/*
 * Tests the updater's decisions: which release versions are offered under each version rule, how
 * Updater::create picks a rule, how a manifest becomes an UpdateRecord, and how the download file
 * name and user agent are derived. It also checks process facts. These tests re-run this binary in
 * a child with a chosen environment and arguments, because APPIMAGE and the arguments are captured
 * once at start, and the executable path must survive its file being deleted.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "update/process_info.h"

namespace tavrin::update {
namespace {

using nlohmann::json;

// The table passes "v0.2.0" through this, and that case must equal 0.2.0 under both rules, so a
// leading v is accepted here.
semver::Version v(std::string_view text) { return semver::parse_without_v(text).value(); }

TEST(VersionRule, GreaterThanOffersOnlyNewerAndDifferentOffersAnyChange) {
  struct Case {
    const char* current;
    const char* release;
    bool greater;
    bool different;
  };
  // A build suffix counts: 0.2.0 to 0.2.0+1 is greater, while the reverse is only different. A
  // pre-release 0.2.0-rc.1 is lower than 0.2.0. "+1" and "+01" are treated as distinct builds, not
  // as equal numbers.
  const Case cases[] = {
      {"0.2.0", "0.2.0", false, false},     {"0.2.0", "v0.2.0", false, false},
      {"0.2.0", "0.2.0+1", true, true},     {"0.2.0+1", "0.2.0", false, true},
      {"0.2.0", "0.1.9", false, true},      {"0.2.0", "0.3.0-beta.1", true, true},
      {"0.2.0", "0.2.0-rc.1", false, true}, {"0.2.0", "0.2.1", true, true},
      {"0.2.0+a", "0.2.0+a", false, false}, {"0.2.0+1", "0.2.0+01", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_offered(v(c.current), v(c.release), VersionRule::kGreaterThan), c.greater)
        << c.current << " -> " << c.release;
    EXPECT_EQ(is_offered(v(c.current), v(c.release), VersionRule::kDifferent), c.different)
        << c.current << " -> " << c.release;
  }
}

// One https endpoint and a pubkey; every switch except allow_downgrades keeps its default.
UpdaterSettings settings(bool allow_downgrades = false) {
  UpdaterSettings s;
  s.endpoints.push_back(url::Url::parse("https://h.test/dl/update.json").value());
  s.pubkey = "cHVia2V5";
  s.allow_downgrades = allow_downgrades;
  return s;
}

// The current version is 0.2.0 on linux x86_64. The package kind defaults to AppImage and decides
// which platform keys the manifest lookup tries.
ProgramFacts facts(std::optional<config::PackageKind> kind = config::PackageKind::kAppImage) {
  return ProgramFacts{v("0.2.0"), "linux", "x86_64", kind, "/opt/Tavrin.AppImage"};
}

// The manifest must parse. An evaluation error is recorded as a non-fatal failure and then returns
// nullopt, the same as "nothing offered", so callers rely on the EXPECT_TRUE here to tell the two
// apart.
std::optional<UpdateRecord> evaluate(const Updater& updater, const char* manifest) {
  auto record = updater.evaluate(parse_manifest(json::parse(manifest)).value());
  EXPECT_TRUE(record.has_value()) << manifest << ": " << record.error().message;
  return record.value_or(std::nullopt);
}

TEST(Updater, ConstructionNeedsAnEndpointAndPicksTheVersionRule) {
  UpdaterSettings empty = settings();
  empty.endpoints.clear();
  auto none = Updater::create(empty, facts());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "Updater does not have any endpoints set.");

  // Without downgrades the rule is kGreaterThan; allow_downgrades switches it to kDifferent.
  EXPECT_EQ(Updater::create(settings(), facts()).value().rule(), VersionRule::kGreaterThan);
  EXPECT_EQ(Updater::create(settings(true), facts()).value().rule(), VersionRule::kDifferent);
}

TEST(Updater, OffersNewerReleasesOnlyUnlessDowngradesAreAllowed) {
  const Updater updater = Updater::create(settings(), facts()).value();
  const Updater downgrading = Updater::create(settings(true), facts()).value();
  const char* older = R"({"version": "0.1.9", "url": "https://h.test/p", "signature": "s"})";
  // The same version with a leading v is not offered, even under kDifferent. A build suffix makes
  // 0.2.0+1 newer than 0.2.0.
  const char* same = R"({"version": "v0.2.0", "url": "https://h.test/p", "signature": "s"})";
  const char* build = R"({"version": "0.2.0+1", "url": "https://h.test/p", "signature": "s"})";

  EXPECT_FALSE(evaluate(updater, older).has_value());
  EXPECT_FALSE(evaluate(updater, same).has_value());
  EXPECT_TRUE(evaluate(updater, build).has_value());
  EXPECT_TRUE(evaluate(downgrading, older).has_value());
  EXPECT_FALSE(evaluate(downgrading, same).has_value());
}

TEST(Updater, RecordCarriesTheReleaseAndTheDownloadSettings) {
  UpdaterSettings s = settings();
  s.dangerous_accept_invalid_hostnames = true;
  const Updater updater = Updater::create(s, facts()).value();
  // There is no linux-x86_64-appimage key, so the generic linux-x86_64 entry is used. "vv2.0.0"
  // still yields 2.0.0.
  auto record = evaluate(updater, R"({"version": "vv2.0.0", "notes": "n",
      "pub_date": "2024-01-02T03:04:05Z", "platforms": {
        "linux-x86_64": {"url": "https://h.test/generic", "signature": "g"}}})");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->version.to_string(), "2.0.0");
  EXPECT_EQ(record->current_version.to_string(), "0.2.0");
  EXPECT_EQ(record->download_url.href(), "https://h.test/generic");
  EXPECT_EQ(record->signature, "g");
  EXPECT_TRUE(record->headers.empty());
  // The accept-invalid flags are copied from the settings separately, so only the hostname flag is
  // on.
  EXPECT_FALSE(record->accept_invalid_certs);
  EXPECT_TRUE(record->accept_invalid_hostnames);
}

TEST(Updater, AStaticManifestWithoutAMatchingKeyFailsTheCheck) {
  const Updater updater = Updater::create(settings(), facts()).value();
  // The only key is for a deb build. AppImage facts try the appimage key and then the generic one,
  // and the error lists them in that order.
  json raw = json::parse(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64-deb": {"url": "https://h.test/deb", "signature": "d"}}})");
  auto record = updater.evaluate(parse_manifest(raw).value());
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were "
            "found in the response `platforms` object");

  // Without a package kind only the generic key is tried.
  const Updater unmarked = Updater::create(settings(), facts(std::nullopt)).value();
  record = unmarked.evaluate(parse_manifest(raw).value());
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message,
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST(Updater, DownloadFileNameIsTheLastSegmentDecoded) {
  // Query and fragment are dropped and percent escapes are decoded, including %2F into a slash. A
  // trailing slash or an empty path yields an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.test/dl/tavrin-trading-0.3.0.AppImage", "tavrin-trading-0.3.0.AppImage"},
      {"https://h.test/dl/Tavrin%20Trading%2B1.AppImage?v=2#x", "Tavrin Trading+1.AppImage"},
      {"https://h.test/a%2Fb", "a/b"},  // a decoded slash cannot match a signed name
      {"https://h.test/dl/", ""},
      {"https://h.test", ""},
  };
  for (const auto& [url, name] : cases)
    EXPECT_EQ(download_file_name(url::Url::parse(url).value()), name) << url;
}

TEST(Updater, UserAgentIsAProductToken) {
  EXPECT_EQ(user_agent(v("0.2.0")), "tavrin-updater/0.2.0");
}

std::string self_path() {
  char self[4096];
  // readlink does not terminate the text, so the returned length builds the string, and one byte
  // is kept back. A failure gives an empty string. For an unlinked binary the link text ends in "
  // (deleted)".
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// Runs this test binary (or `program`) again with `env` set from the start,
// running only `test`; the child sees kChildMark and takes the child branch.
constexpr const char* kChildMark = "TAVRIN_PROCESS_INFO_CHILD";

int run_child(const std::string& program, const char* test,
              std::initializer_list<std::pair<const char*, const char*>> env) {
  // The variables are set in the child before exec, so the new process sees them from its start;
  // the once-at-start readers depend on this. Stdout is sent to /dev/null. The extra argument lets
  // the child check arguments_at_start. _exit(127) runs only if exec fails. The parent returns the
  // exit status, or -1 when fork or wait fails or the child did not exit normally.
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    setenv(kChildMark, "1", 1);
    for (const auto& [name, value] : env) setenv(name, value, 1);
    const std::string filter = std::string("--gtest_filter=") + test;
    execl(program.c_str(), program.c_str(), filter.c_str(), "second argument",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ProcessInfo, ExecutablePathIsTheRunningProgramWithoutAppImage) {
  // Skipped when APPIMAGE was inherited, since that would replace the expected path. Otherwise
  // every kind resolves to the running binary.
  if (appimage_at_start()) GTEST_SKIP() << "APPIMAGE was set when the tests started";
  for (auto kind : {std::optional<config::PackageKind>(), std::optional(config::PackageKind::kDeb),
                    std::optional(config::PackageKind::kAppImage)})
    EXPECT_EQ(executable_path(kind).value(), self_path());
  EXPECT_EQ(os_name(), "linux");
}

// APPIMAGE names the program only for an AppImage build; a deb or rpm build
// that inherited it from another AppImage's launcher keeps to itself.
TEST(ProcessInfo, AppImageSetAtStartCountsOnlyForAnAppImageBuild) {
  constexpr const char* kAppImage = "/opt/apps/Tavrin Trading.AppImage";
  // This is the child branch, reached only under run_child. APPIMAGE is used for an unknown or
  // AppImage kind, while deb and rpm keep their own path. The three arguments are the program, the
  // filter and "second argument".
  if (std::getenv(kChildMark) != nullptr) {
    EXPECT_EQ(appimage_at_start(), kAppImage);
    EXPECT_EQ(executable_path(std::nullopt).value(), kAppImage);
    EXPECT_EQ(executable_path(config::PackageKind::kAppImage).value(), kAppImage);
    EXPECT_EQ(executable_path(config::PackageKind::kDeb).value(), self_path());
    EXPECT_EQ(executable_path(config::PackageKind::kRpm).value(), self_path());
    const std::vector<std::string> args = arguments_at_start();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[2], "second argument");
    return;
  }
  EXPECT_EQ(run_child(self_path(), "ProcessInfo.AppImageSetAtStartCountsOnlyForAnAppImageBuild",
                      {{"APPIMAGE", kAppImage}}),
            0)
      << "the child's checks failed";
}

// A package tool replaces the program's file while it runs; the path to
// restart into must still be the installed one, not "... (deleted)".
TEST(ProcessInfo, ExecutableIsCapturedBeforeItsFileIsReplaced) {
  if (std::getenv(kChildMark) != nullptr) {
    // The child deletes its own file. /proc/self/exe now reports " (deleted)", yet executable_path
    // must still return the path captured before the file went away.
    const std::string path = std::getenv("TAVRIN_COPY");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(self_path().ends_with(" (deleted)")) << self_path();
    EXPECT_EQ(executable_path(config::PackageKind::kDeb).value(), path);
    return;
  }
  // The binary is copied into a fresh directory, so the child can delete the running file without
  // touching the real test binary. Mode 0700 keeps the copy executable.
  char dir_template[] = "/tmp/tavrin-exe-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string copy = std::string(dir_template) + "/tests";
  {
    int in = open(self_path().c_str(), O_RDONLY);
    int out = open(copy.c_str(), O_WRONLY | O_CREAT, 0700);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    char buffer[65536];
    // The copy is made in 64 KiB chunks; a short write fails the test.
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
      ASSERT_EQ(write(out, buffer, static_cast<std::size_t>(n)), n);
    close(in);
    close(out);
  }
  EXPECT_EQ(run_child(copy, "ProcessInfo.ExecutableIsCapturedBeforeItsFileIsReplaced",
                      {{"TAVRIN_COPY", copy.c_str()}}),
            0)
      << "the child's checks failed";
  // This covers a child that stopped before removing the copy; the directory can only be removed
  // once it is empty.
  unlink(copy.c_str());
  rmdir(dir_template);
}

// APPIMAGE is read once at start: setting it later changes nothing.
TEST(ProcessInfo, AppImageIsReadOnceAtStart) {
  // The environment is changed after start, and the captured values must stay the same. The
  // original APPIMAGE is restored afterwards so later tests in this process see it unchanged.
  const auto before = appimage_at_start();
  const std::string path_before = executable_path(std::nullopt).value();
  setenv("APPIMAGE", "/somewhere/else.AppImage", 1);
  EXPECT_EQ(appimage_at_start(), before);
  EXPECT_EQ(executable_path(std::nullopt).value(), path_before);
  if (before)
    setenv("APPIMAGE", before->c_str(), 1);
  else
    unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace tavrin::update
