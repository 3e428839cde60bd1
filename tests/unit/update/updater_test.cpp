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

semver::Version v(std::string_view text) { return semver::parse_without_v(text).value(); }

TEST(VersionRule, GreaterThanOffersOnlyNewerAndDifferentOffersAnyChange) {
  struct Case {
    const char* current;
    const char* release;
    bool greater;
    bool different;
  };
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

UpdaterSettings settings(bool allow_downgrades = false) {
  UpdaterSettings s;
  s.endpoints.push_back(url::Url::parse("https://h.test/dl/update.json").value());
  s.pubkey = "cHVia2V5";
  s.allow_downgrades = allow_downgrades;
  return s;
}

ProgramFacts facts(std::optional<config::PackageKind> kind = config::PackageKind::kAppImage) {
  return ProgramFacts{v("0.2.0"), "linux", "x86_64", kind, "/opt/Tavrin.AppImage"};
}

std::optional<UpdateRecord> evaluate(const Updater& updater, const char* manifest) {
  json raw = json::parse(manifest);
  auto record = updater.evaluate(parse_manifest(raw).value(), raw);
  EXPECT_TRUE(record.has_value()) << manifest << ": " << record.error().message;
  return record.value_or(std::nullopt);
}

TEST(Updater, ConstructionNeedsAnEndpointAndPicksTheVersionRule) {
  UpdaterSettings empty = settings();
  empty.endpoints.clear();
  auto none = Updater::create(empty, facts());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "Updater does not have any endpoints set.");

  EXPECT_EQ(Updater::create(settings(), facts()).value().rule(), VersionRule::kGreaterThan);
  EXPECT_EQ(Updater::create(settings(true), facts()).value().rule(), VersionRule::kDifferent);
}

TEST(Updater, OffersNewerReleasesOnlyUnlessDowngradesAreAllowed) {
  const Updater updater = Updater::create(settings(), facts()).value();
  const Updater downgrading = Updater::create(settings(true), facts()).value();
  const char* older = R"({"version": "0.1.9", "url": "https://h.test/p", "signature": "s"})";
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
  s.require_signed_version = true;
  const Updater updater = Updater::create(s, facts()).value();
  auto record = evaluate(updater, R"({"version": "vv2.0.0", "notes": "n",
      "pub_date": "2024-01-02T03:04:05Z", "platforms": {
        "linux-x86_64": {"url": "https://h.test/generic", "signature": "g"}}})");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->version.to_string(), "2.0.0");
  EXPECT_EQ(record->current_version.to_string(), "0.2.0");
  EXPECT_EQ(record->notes, "n");
  EXPECT_EQ(record->date, (DateTime{2024, 1, 2, 3, 4, 5, 0, 0}));
  EXPECT_EQ(record->download_url.href(), "https://h.test/generic");
  EXPECT_EQ(record->signature, "g");
  EXPECT_EQ(record->raw_manifest["version"], "vv2.0.0");
  EXPECT_TRUE(record->headers.empty());
  EXPECT_FALSE(record->accept_invalid_certs);
  EXPECT_TRUE(record->accept_invalid_hostnames);
  EXPECT_EQ(record->settings.pubkey, "cHVia2V5");
  EXPECT_TRUE(record->settings.require_signed_version);
  EXPECT_EQ(record->executable_path, "/opt/Tavrin.AppImage");
}

TEST(Updater, AStaticManifestWithoutAMatchingKeyFailsTheCheck) {
  const Updater updater = Updater::create(settings(), facts()).value();
  json raw = json::parse(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64-deb": {"url": "https://h.test/deb", "signature": "d"}}})");
  auto record = updater.evaluate(parse_manifest(raw).value(), raw);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were "
            "found in the response `platforms` object");

  // Without a package kind only the generic key is tried.
  const Updater unmarked = Updater::create(settings(), facts(std::nullopt)).value();
  record = unmarked.evaluate(parse_manifest(raw).value(), raw);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message,
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST(Updater, UserAgentIsAProductToken) {
  EXPECT_EQ(user_agent(v("0.2.0")), "tavrin-updater/0.2.0");
}

TEST(ProcessInfo, ExecutablePathIsTheRunningProgramWithoutAppImage) {
  if (appimage_at_start()) GTEST_SKIP() << "APPIMAGE was set when the tests started";
  char expected[4096];
  ssize_t n = readlink("/proc/self/exe", expected, sizeof expected);
  ASSERT_GT(n, 0);
  EXPECT_EQ(executable_path().value(), std::string(expected, static_cast<std::size_t>(n)));
  EXPECT_EQ(os_name(), "linux");
}

// Runs this test binary again with APPIMAGE set from the start; the child
// takes the first branch.
TEST(ProcessInfo, AppImageSetAtStartIsTheExecutablePath) {
  constexpr const char* kChildMark = "TAVRIN_APPIMAGE_CHILD";
  if (std::getenv(kChildMark) != nullptr) {
    EXPECT_EQ(appimage_at_start(), "/opt/apps/Tavrin Trading.AppImage");
    EXPECT_EQ(executable_path().value(), "/opt/apps/Tavrin Trading.AppImage");
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    setenv(kChildMark, "1", 1);
    setenv("APPIMAGE", "/opt/apps/Tavrin Trading.AppImage", 1);
    execl(self, self, "--gtest_filter=ProcessInfo.AppImageSetAtStartIsTheExecutablePath",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
}

// APPIMAGE is read once at start: setting it later changes nothing.
TEST(ProcessInfo, AppImageIsReadOnceAtStart) {
  const auto before = appimage_at_start();
  const std::string path_before = executable_path().value();
  setenv("APPIMAGE", "/somewhere/else.AppImage", 1);
  EXPECT_EQ(appimage_at_start(), before);
  EXPECT_EQ(executable_path().value(), path_before);
  if (before)
    setenv("APPIMAGE", before->c_str(), 1);
  else
    unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace tavrin::update
