/*
 * Tests open_url against fake launcher scripts in temporary PATH directories. FakeDesktop writes
 * each script so that it logs its arguments before running a given body, and calls() parses that
 * log back, so tests can see which launchers ran, in what order and with which arguments. The
 * cases cover fallback after failure, the messages for exit codes, signals, missing and
 * unexecutable launchers, PATH search rules, the URL passed as one untouched argument, the child's
 * streams, descriptors, environment and signal mask, and a launcher that keeps running being
 * counted as success and reaped later by a named thread.
 */
#include "desktop/opener.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// A missing file reads as an empty string, which calls() turns into no calls for a launcher that
// never ran.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary PATH directory of fake launchers. Each records every call as
// its argument count and arguments, NUL-separated, so any byte of an
// argument survives the round trip.
class FakeDesktop {
 public:
  FakeDesktop() {
    std::string pattern = (fs::temp_directory_path() / "opener-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place and creates the directory, so dir_ holds
    // the real path.
    dir_ = mkdtemp(pattern.data());
  }
  ~FakeDesktop() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const fs::path& dir() const { return dir_; }

  // `body` runs after the call is recorded.
  void install(const std::string& program, const std::string& body) {
    const fs::path script = dir_ / program;
    // printf repeats its format for each argument, so a call with one URL appends "1\0<url>\0":
    // the count first, then each argument, all NUL-terminated.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" << log(program).string()
                          << "'\n"
                          << body << "\n";
    // Only the owner's read, write and execute bits, which is enough for the search to treat the
    // script as executable.
    fs::permissions(script, fs::perms::owner_all);
  }

  fs::path log(const std::string& program) const { return dir_ / (program + ".calls"); }

  // Splits the log on NUL, then reads a count and takes that many fields for each call;
  // "2\0open\0URL\0" becomes one call {"open", URL}.
  std::vector<std::vector<std::string>> calls(const std::string& program) const {
    std::vector<std::string> fields;
    std::istringstream in(read_file(log(program)));
    for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
    std::vector<std::vector<std::string>> calls;
    for (std::size_t at = 0; at < fields.size();) {
      const std::size_t count = std::stoul(fields[at++]);
      calls.emplace_back(fields.begin() + at, fields.begin() + at + count);
      at += count;
    }
    return calls;
  }

  OpenerSettings settings() const {
    // The search path holds only the fake directory, so launchers installed on the machine are
    // never found.
    return {.launchers = default_launchers(), .search_path = dir_};
  }

 private:
  fs::path dir_;
};

constexpr std::string_view kUrl = "https://news.example/markets?id=7";

// xdg-open comes first in the default order, and its success ends the search.
TEST(Opener, XdgOpenThatSucceedsIsTheOnlyLauncherRun) {
  FakeDesktop desktop;
  for (const char* program :
       {"xdg-open", "gio", "gnome-open", "kde-open6", "kde-open5", "kde-open"})
    desktop.install(program, "exit 0");

  ASSERT_TRUE(open_url(kUrl, desktop.settings()));

  EXPECT_THAT(desktop.calls("xdg-open"), ElementsAre(ElementsAre(kUrl)));
  for (const char* program : {"gio", "gnome-open", "kde-open6", "kde-open5", "kde-open"})
    EXPECT_THAT(desktop.calls(program), IsEmpty()) << program;
}

// A given token reaches the child under both names, replacing a stale value in the parent's
// environment; with no token and both names unset in the parent, the child sees neither, and HOME
// passes through unchanged.
TEST(Opener, LaunchedProgramGetsTheActivationTokenUnderBothNames) {
  FakeDesktop desktop;
  const fs::path seen = desktop.dir() / "env.log";
  desktop.install("xdg-open",
                  "printf '%s|%s|%s\\n' \"${DESKTOP_STARTUP_ID-unset}\" "
                  "\"${XDG_ACTIVATION_TOKEN-unset}\" \"${HOME-unset}\" >> '" +
                      seen.string() + "'");
  setenv("XDG_ACTIVATION_TOKEN", "ours-spent", 1);  // replaced, not doubled
  ASSERT_TRUE(open_url(kUrl, desktop.settings(), "launch-1_TIME42"));
  unsetenv("XDG_ACTIVATION_TOKEN");
  unsetenv("DESKTOP_STARTUP_ID");
  ASSERT_TRUE(open_url(kUrl, desktop.settings()));

  const std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "unset";
  EXPECT_EQ(read_file(seen), "launch-1_TIME42|launch-1_TIME42|" + home + "\n" +  //
                                 "unset|unset|" + home + "\n");
}

// xdg-open and gnome-open are absent and skipped; gio gets "open" before the URL, the kde
// launchers get "--", and when every launcher fails the result is false.
TEST(Opener, TriesTheLaunchersInOrderWithTheirOwnArguments) {
  FakeDesktop desktop;
  // Every launcher present fails, so each is reached in turn.
  const std::string record_order =
      "basename \"$0\" >> '" + (desktop.dir() / "order.log").string() + "'\nexit 1";
  for (const char* program : {"gio", "kde-open6", "kde-open5", "kde-open"})
    desktop.install(program, record_order);

  EXPECT_FALSE(open_url(kUrl, desktop.settings()));

  EXPECT_THAT(desktop.calls("gio"), ElementsAre(ElementsAre("open", kUrl)));
  for (const char* program : {"kde-open6", "kde-open5", "kde-open"})
    EXPECT_THAT(desktop.calls(program), ElementsAre(ElementsAre("--", kUrl))) << program;
  EXPECT_EQ(read_file(desktop.dir() / "order.log"), "gio\nkde-open6\nkde-open5\nkde-open\n");
}

TEST(Opener, FailedLauncherIsReportedOnlyIfNoLaterOneSucceeds) {
  FakeDesktop desktop;
  desktop.install("xdg-open", "exit 1");
  desktop.install("gio", "exit 0");

  EXPECT_TRUE(open_url(kUrl, desktop.settings()));
  EXPECT_THAT(desktop.calls("xdg-open"), ElementsAre(ElementsAre(kUrl)));
  EXPECT_THAT(desktop.calls("gio"), ElementsAre(ElementsAre("open", kUrl)));
}

struct FailureCase {
  std::string xdg_open_body;
  std::string expected_error;
};

class OpenerFailure : public testing::TestWithParam<FailureCase> {};

// The first launcher that ran and failed is the error, even though later
// ones failed too or were missing.
TEST_P(OpenerFailure, ReportsTheFirstLauncherThatRanAndFailed) {
  FakeDesktop desktop;
  desktop.install("xdg-open", GetParam().xdg_open_body);
  desktop.install("gnome-open", "exit 4");

  auto result = open_url("https://a.example/x y", desktop.settings());

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, GetParam().expected_error);
  EXPECT_EQ(desktop.calls("gnome-open").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    ExitKinds, OpenerFailure,
    testing::Values(
        FailureCase{"exit 1",
                    "Launcher \"xdg-open\" \"https://a.example/x y\" failed with exit status: 1"},
        FailureCase{"exit 255",
                    "Launcher \"xdg-open\" \"https://a.example/x y\" failed with exit status: 255"},
        FailureCase{
            "kill -TERM $$",
            "Launcher \"xdg-open\" \"https://a.example/x y\" failed with signal: 15 (SIGTERM)"}));

// Every launcher is missing, so the error is the start error of the last one tried, kde-open.
TEST(Opener, WithNothingInstalledReportsTheLastStartError) {
  FakeDesktop desktop;
  auto result = open_url(kUrl, desktop.settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Launcher \"kde-open\" \"--\" \"https://news.example/markets?id=7\" could not be "
            "started: not found in PATH");
}

// The file is found, but exec fails on the missing interpreter, so the failure is reported as a
// start error with the system's error text rather than as an exit status.
TEST(Opener, AProgramThatCannotBeExecutedIsAStartError) {
  FakeDesktop desktop;
  // Found, but exec fails: the interpreter does not exist.
  std::ofstream(desktop.dir() / "kde-open") << "#!/nonexistent/interpreter\n";
  fs::permissions(desktop.dir() / "kde-open", fs::perms::owner_all);

  auto result = open_url(kUrl, desktop.settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Launcher \"kde-open\" \"--\" \"https://news.example/markets?id=7\" could not be "
            "started: No such file or directory");
}

// The missing directory, a directory named xdg-open and a non-executable file are passed over, so
// the third directory's xdg-open runs; because it succeeds, gio in the second directory is never
// tried.
TEST(Opener, SearchesEachPathEntryInOrderForAnExecutableFile) {
  FakeDesktop first;
  FakeDesktop second;
  FakeDesktop third;
  // A directory and a non-executable file of that name are passed over.
  fs::create_directory(first.dir() / "xdg-open");
  std::ofstream(second.dir() / "xdg-open") << "#!/bin/sh\nexit 0\n";
  fs::permissions(second.dir() / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  third.install("xdg-open", "exit 0");
  second.install("gio", "exit 0");
  OpenerSettings settings{.search_path = "/nonexistent:" + first.dir().string() + ":" +
                                         second.dir().string() + ":" + third.dir().string()};

  ASSERT_TRUE(open_url(kUrl, settings));
  EXPECT_THAT(third.calls("xdg-open"), ElementsAre(ElementsAre(kUrl)));
  EXPECT_THAT(second.calls("gio"), IsEmpty());
}

// Shell metacharacters, quotes, a newline and globs arrive byte for byte as one argument, and the
// marker file is never created, so no shell interprets the URL.
TEST(Opener, UrlArrivesAsOneUntouchedArgument) {
  FakeDesktop desktop;
  desktop.install("xdg-open", "exit 0");
  const std::string marker = (desktop.dir() / "pwned").string();
  const std::string url = "https://x.example/a b;touch " + marker + "|cat&&$(touch " + marker +
                          ")`touch " + marker + "`'\"\\ *?<>\n$HOME~ #";

  ASSERT_TRUE(open_url(url, desktop.settings()));

  EXPECT_THAT(desktop.calls("xdg-open"), ElementsAre(ElementsAre(url)));
  EXPECT_FALSE(fs::exists(marker));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Opener, LauncherGetsNullStreamsTheAppEnvironmentAndNoInheritedFiles) {
  FakeDesktop desktop;
  const fs::path report = desktop.dir() / "report";
  // An inheritable descriptor of the application, and an ignored SIGPIPE.
  const int leaked = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ASSERT_EQ(setenv("TAVRIN_OPENER_PROBE", "from the app", 1), 0);
  struct sigaction old_pipe {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  // Everything is read before the one redirection, which would change our
  // own descriptors in this shell.
  std::string script = R"sh(
streams=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)
if [ -e /proc/$$/fd/@FD@ ]; then inherited=leaked; else inherited=closed; fi
ignored=$(grep '^SigIgn:' /proc/$$/status | cut -f2)
printf '%s\n%s\n%s\n%s\n' "$streams" "$inherited" "$TAVRIN_OPENER_PROBE" "$ignored" > '@REPORT@'
)sh";
  // The lengths 4 and 8 are the lengths of "@FD@" and "@REPORT@".
  script.replace(script.find("@FD@"), 4, std::to_string(leaked));
  script.replace(script.find("@REPORT@"), 8, report.string());
  desktop.install("xdg-open", script);

  const bool opened = open_url(kUrl, desktop.settings()).has_value();
  // The parent's SIGPIPE disposition, descriptor and environment are restored before asserting, so
  // a failure here does not leak into later tests.
  sigaction(SIGPIPE, &old_pipe, nullptr);
  close(leaked);
  unsetenv("TAVRIN_OPENER_PROBE");
  ASSERT_TRUE(opened);

  const auto got = lines(read_file(report));
  // Six lines, because $streams holds one line for each of the three standard descriptors.
  ASSERT_EQ(got.size(), 6u) << read_file(report);
  EXPECT_EQ(got[0], "/dev/null");
  EXPECT_EQ(got[1], "/dev/null");
  EXPECT_EQ(got[2], "/dev/null");
  EXPECT_EQ(got[3], "closed");
  EXPECT_EQ(got[4], "from the app");
  // SigIgn is a hexadecimal mask in which signal n is bit n-1, so SIGPIPE must not be ignored in
  // the launcher.
  const unsigned long long ignored_mask = std::stoull(got[5], nullptr, 16);
  EXPECT_EQ(ignored_mask & (1ULL << (SIGPIPE - 1)), 0u) << got[5];
}

// Returns '\0' when the stat file cannot be read, which the test below takes to mean the process
// has been reaped.
char process_state(pid_t pid) {
  // "pid (comm) S ..."; comm may hold spaces, so look after the last ')'.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

bool thread_named(std::string_view name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    if (lines(read_file(task.path() / "comm")) == std::vector<std::string>{std::string(name)})
      return true;
  return false;
}

template <class Condition>
bool wait_for(Condition condition) {
  // Polls every 10 ms for up to 20 s and returns false on timeout.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The script writes its pid to a temporary file and renames it, so the test never reads a partial
// pid, then loops until the release file exists.
TEST(Opener, LauncherStillRunningCountsAsSuccessAndIsReapedLater) {
  FakeDesktop desktop;
  const fs::path pid_file = desktop.dir() / "pid";
  const fs::path release = desktop.dir() / "release";
  // Keeps running until the test lets it go, however slow the machine.
  desktop.install("xdg-open", "echo $$ > '" + pid_file.string() + ".tmp' && mv '" +
                                  pid_file.string() + ".tmp' '" + pid_file.string() +
                                  "'\nwhile [ ! -e '" + release.string() +
                                  "' ]; do sleep 0.02; done\nexit 0");
  desktop.install("gio", "exit 0");

  ASSERT_TRUE(open_url(kUrl, desktop.settings()));

  ASSERT_TRUE(wait_for([&] { return fs::exists(pid_file); }));
  const pid_t pid = std::stoi(read_file(pid_file));
  // The call came back while the launcher runs, and went no further.
  EXPECT_NE(process_state(pid), '\0');
  // Still alive and not defunct: open_url returned while the launcher ran, and gio was not tried.
  EXPECT_NE(process_state(pid), 'Z');
  EXPECT_THAT(desktop.calls("gio"), IsEmpty());
  // Linux thread names hold at most 15 characters, so the name is compared in that truncated form.
  const std::string thread_name(kLauncherWaitThreadName.substr(0, 15));
  EXPECT_TRUE(thread_named(thread_name));

  std::ofstream(release) << "";
  // Reaped: the process disappears instead of staying defunct.
  EXPECT_TRUE(wait_for([&] { return process_state(pid) == '\0'; }))
      << "state " << process_state(pid);
  EXPECT_TRUE(wait_for([&] { return !thread_named(thread_name); }));
}

}  // namespace
}  // namespace tavrin::desktop
