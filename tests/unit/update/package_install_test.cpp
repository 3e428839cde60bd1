// The package tool install as a sequence over a recording runner, the real
// process runner, and the restart command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/unit/scratch_dir.h"
#include "update/package_install.h"
#include "update/program_runner.h"
#include "update/restart.h"

namespace tavrin::update {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

using test_files::read_file;
using test_files::Scratch;

// What a program does when the install runs it: not found, or an exit
// code with what it prints.
struct Behaviour {
  // A program absent from the runner's map is treated like missing = true, so scenarios list only
  // the helpers that exist. code and out matter only when the program is present.
  bool missing = false;
  int code = 0;
  std::string out{};
};

// how holds the literal tag passed by the runner's override, so scenarios compare it as a plain
// string.
struct Call {
  std::string how;  // run, capture or feed
  Argv argv;
  std::string input{};
  std::string package{};  // the package file's bytes at the time of the call
};

// Fakes the process runner. Every call is appended to calls before its answer is chosen, so a
// start failure is recorded too, and the scenario tables can compare the full sequence.
class RecordingRunner final : public ProgramRunner {
 public:
  std::map<std::string, Behaviour> programs;
  std::vector<Call> calls;

  // All three entry points go through answer. run and run_feeding keep only the exit part, while
  // run_capturing converts the Answer so the printed text comes along.
  Result<ProgramExit> run(const Argv& argv) override { return answer("run", argv, "").exit; }
  Result<CapturedOutput> run_capturing(const Argv& argv) override { return answer("capture", argv, ""); }
  Result<ProgramExit> run_feeding(const Argv& argv, std::string_view input) override {
    return answer("feed", argv, input).exit;
  }

 private:
  // Serves both result types from one helper. The conversion forwards a start error unchanged,
  // otherwise it pairs the exit with out.
  struct Answer {
    Result<ProgramExit> exit;
    operator Result<CapturedOutput>() const {
      if (!exit) return std::unexpected(exit.error());
      return CapturedOutput{*exit, out};
    }
    std::string out;
  };
  Answer answer(const std::string& how, const Argv& argv, std::string_view input) {
    std::string package;
    // Snapshots the last argument's file when it exists, proving the package was present and
    // complete when the tool ran. Dialog calls end with a text option, so nothing is read for
    // them.
    if (!argv.empty() && fs::exists(argv.back())) package = read_file(argv.back());
    calls.push_back({how, argv, std::string(input), package});
    // Needs a non-empty argv. count is checked first, so operator[] never inserts unknown names
    // into programs.
    const Behaviour behaviour = programs.count(argv[0]) ? programs[argv[0]] : Behaviour{.missing = true};
    // The message matches the system's text for a missing file, so a scenario such as "no sudo for
    // the password" can expect it as the install's error.
    if (behaviour.missing) return Answer{fail("No such file or directory"), ""};
    return Answer{ProgramExit::with_code(behaviour.code), behaviour.out};
  }
};

// Built once. Every call's package snapshot is compared against exactly these bytes.
const std::vector<std::uint8_t> kDeb = [] {
  std::string text = "!<arch>\ndebian-binary   the package";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}();

// One row: how each helper behaves, which calls follow, and the outcome.
struct Scenario {
  std::string name;
  std::map<std::string, Behaviour> programs;
  std::vector<std::pair<std::string, Argv>> expected_calls;  // {how, argv with PKG for the package path}
  std::string expected_input;                                // fed to sudo -S
  std::string expected_error;                                // empty: success
};

// The package where the download leaves it, handed to the package tool; it
// is removed when the install returns, as in the update task.
Status install_downloaded(std::span<const std::uint8_t> bytes, PayloadFormat format,
                          std::span<const fs::path> bases, ProgramRunner& runner) {
  // Only kRpm maps to the rpm place; every other format uses deb. That is why the directory prefix
  // and file name checked by the tests follow the format.
  const PackagePlace place = package_place(format == PayloadFormat::kRpm ? config::PackageKind::kRpm
                                                                         : config::PackageKind::kDeb);
  auto file = DownloadedPackage::create_in_temp_dir(bases, place.dir_prefix, place.file_name);
  // A creation error returns before the runner is touched, which NoWritableBaseRunsNothing relies
  // on.
  if (!file) return std::unexpected(std::move(file.error()));
  TAVRIN_TRY(file->append(bytes));
  // file is local to this function. The tests check afterwards that the base directory is empty,
  // pinning that the package and its directory are gone once this returns.
  return install_with_package_tool(*file, format, runner);
}

// Whole argv vectors are compared, so the dialog titles and prompt texts are part of the expected
// behaviour.
const Argv kZenity = {"zenity", "--password", "--title=Authentication Required",
                      "--text=Enter your password to install the update:"};
const Argv kKdialog = {"kdialog", "--password", "Enter your password to install the update:"};

// Each scenario sets which helpers exist and how they answer, then pins the exact call order.
// pkexec comes first. Any nonzero pkexec exit moves on to zenity, then to kdialog if zenity is
// missing or fails. A password is fed to sudo -S with a newline added. Plain sudo is the last
// resort after every dialog failed or a fed sudo exited nonzero. A fed sudo that cannot start ends
// the install with its error.
TEST(PackageInstall, ElevationIsTriedInOrder) {
  const Scenario scenarios[] = {
      {"pkexec works",
       {{"pkexec", {}}},
       {{"run", {"pkexec", "dpkg", "-i", "PKG"}}},
       "",
       ""},
      {"pkexec refused, zenity answers",
       {{"pkexec", {.code = 126}}, {"zenity", {.out = "  s3cret pass \n"}}, {"sudo", {}}},
       {{"run", {"pkexec", "dpkg", "-i", "PKG"}}, {"capture", kZenity}, {"feed", {"sudo", "-S", "dpkg", "-i", "PKG"}}},
       "s3cret pass\n",
       ""},
      {"no pkexec, no zenity, kdialog answers",
       {{"kdialog", {.out = "\tpw\xff\r\n"}}, {"sudo", {}}},
       {{"run", {"pkexec", "dpkg", "-i", "PKG"}},
        {"capture", kZenity},
        {"capture", kKdialog},
        {"feed", {"sudo", "-S", "dpkg", "-i", "PKG"}}},
       "pw\xEF\xBF\xBD\n",
       ""},
      {"dialog cancelled: plain sudo, which fails",
       {{"pkexec", {.code = 1}}, {"zenity", {.code = 1}}, {"kdialog", {.code = 1}}, {"sudo", {.code = 1}}},
       {{"run", {"pkexec", "dpkg", "-i", "PKG"}},
        {"capture", kZenity},
        {"capture", kKdialog},
        {"run", {"sudo", "dpkg", "-i", "PKG"}}},
       "",
       "Failed to install package"},
      {"wrong password: plain sudo, which works",
       {{"zenity", {.out = "wrong"}}, {"sudo", {.code = 1}}},
       {{"run", {"pkexec", "dpkg", "-i", "PKG"}},
        {"capture", kZenity},
        {"feed", {"sudo", "-S", "dpkg", "-i", "PKG"}},
        {"run", {"sudo", "dpkg", "-i", "PKG"}}},
       "wrong\n",
       "Failed to install package"},
      {"no sudo for the password",
       {{"zenity", {.out = "pw"}}},
       {{"run", {"pkexec", "dpkg", "-i", "PKG"}}, {"capture", kZenity}, {"feed", {"sudo", "-S", "dpkg", "-i", "PKG"}}},
       "pw\n",
       "No such file or directory"},
      {"nothing at all",
       {},
       {{"run", {"pkexec", "dpkg", "-i", "PKG"}},
        {"capture", kZenity},
        {"capture", kKdialog},
        {"run", {"sudo", "dpkg", "-i", "PKG"}}},
       "",
       "No such file or directory"},
  };
  // A fresh scratch directory and runner per scenario keep calls and leftovers from carrying over.
  for (const Scenario& s : scenarios) {
    Scratch scratch;
    RecordingRunner runner;
    runner.programs = s.programs;
    // The first base does not exist, so creation must fall back to the second. The grandparent
    // check below confirms the package landed there.
    const std::vector<fs::path> bases = {scratch / "missing", scratch.path()};
    Status result = install_downloaded(kDeb, PayloadFormat::kDeb, bases, runner);
    if (s.expected_error.empty()) {
      EXPECT_TRUE(result.has_value()) << s.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << s.name;
      EXPECT_EQ(result.error().message, s.expected_error) << s.name;
    }
    ASSERT_EQ(runner.calls.size(), s.expected_calls.size()) << s.name;
    // Every scenario starts with pkexec on the package, so the first call's last argument is
    // always the package path.
    const std::string package = runner.calls[0].argv.back();
    EXPECT_EQ(fs::path(package).filename(), "package.deb") << s.name;
    EXPECT_EQ(fs::path(package).parent_path().parent_path(), scratch.path()) << s.name;
    EXPECT_TRUE(fs::path(package).parent_path().filename().string().starts_with("tavrin-update-deb-"));
    for (std::size_t i = 0; i < runner.calls.size(); ++i) {
      Argv expected = s.expected_calls[i].second;
      // PKG placeholders become the real path, which is only known after the install ran.
      for (std::string& arg : expected)
        if (arg == "PKG") arg = package;
      EXPECT_EQ(runner.calls[i].how, s.expected_calls[i].first) << s.name << " call " << i;
      EXPECT_EQ(runner.calls[i].argv, expected) << s.name << " call " << i;
      if (runner.calls[i].how == "feed") {
        EXPECT_EQ(runner.calls[i].input, s.expected_input) << s.name;
      }
      // Dialog calls end with prompt text, so only calls whose last argument is the package get
      // the content check.
      if (expected.back() == package) {
        EXPECT_EQ(runner.calls[i].package, std::string(kDeb.begin(), kDeb.end())) << s.name;
      }
    }
    // An empty base shows that both the file and its per-install directory were removed, on
    // success and on failure alike.
    EXPECT_TRUE(fs::is_empty(scratch.path())) << s.name << ": the temporary directory stayed";
  }
}

// A 200-byte payload with a fixed head checks three things: rpm payloads use rpm -U, they get the
// rpm prefix and file name, and every byte was written before the tool ran.
TEST(PackageInstall, RpmGoesToRpmUpgrade) {
  Scratch scratch;
  RecordingRunner runner;
  runner.programs["pkexec"] = {};
  std::vector<std::uint8_t> rpm = {0xED, 0xAB, 0xEE, 0xDB};
  rpm.resize(200, 1);
  const std::vector<fs::path> bases = {scratch.path()};
  ASSERT_TRUE(install_downloaded(rpm, PayloadFormat::kRpm, bases, runner).has_value());
  ASSERT_EQ(runner.calls.size(), 1u);
  const Argv& argv = runner.calls[0].argv;
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(Argv(argv.begin(), argv.begin() + 3), (Argv{"pkexec", "rpm", "-U"}));
  EXPECT_EQ(fs::path(argv[3]).filename(), "package.rpm");
  EXPECT_TRUE(fs::path(argv[3]).parent_path().filename().string().starts_with("tavrin-update-rpm-"));
  EXPECT_EQ(runner.calls[0].package.size(), 200u);
}

// Neither base can take a new directory, since one is missing and /proc refuses. The creation
// error is returned and no helper is started.
TEST(PackageInstall, NoWritableBaseRunsNothing) {
  Scratch scratch;
  RecordingRunner runner;
  runner.programs["pkexec"] = {};
  const std::vector<fs::path> bases = {scratch / "missing", "/proc"};
  Status result = install_downloaded(kDeb, PayloadFormat::kDeb, bases, runner);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "failed to create temporary directory");
  EXPECT_TRUE(runner.calls.empty());
}

// Dialog output is decoded as UTF-8, with invalid bytes replaced by U+FFFD (EF BF BD). Surrounding
// whitespace is trimmed, including Unicode spaces. A lone lead byte becomes one replacement
// character while the following "(" is kept. A valid four-byte sequence passes unchanged. The
// newline sudo needs is added later, by the install.
TEST(PasswordFromDialog, DecodedWithReplacementAndTrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {"secret\n", "secret"},
      {" \t two words \r\n", "two words"},
      {"\xC2\xA0\xE3\x80\x80pw\xE2\x80\x83", "pw"},  // no-break, ideographic and em spaces
      {"a\xC3(b", "a\xEF\xBF\xBD(b"},
      {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
      {"\n", ""},
  };
  for (const auto& [out, expected] : cases) EXPECT_EQ(password_from_dialog_output(out), expected) << out;
}

// --- real processes ---------------------------------------------------------

class Script {
 public:
  // The stream is a temporary, so the script is flushed and closed before chmod and before
  // anything runs it.
  Script(const Scratch& scratch, std::string_view name, std::string_view body)
      : path_((scratch / name).string()) {
    std::ofstream(path_) << "#!/bin/sh\n" << body << "\n";
    chmod(path_.c_str(), 0755);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SpawningRunner, ExitStatusOutputAndStartFailures) {
  Scratch scratch;
  SpawningRunner runner;
  // "exits" returns its first argument as its status. The killed script ends by signal 9 with no
  // exit code, and must still count as not succeeded.
  Script exits(scratch, "exits", "exit \"$1\"");
  EXPECT_TRUE(runner.run({exits.path(), "0"})->succeeded());
  EXPECT_FALSE(runner.run({exits.path(), "3"})->succeeded());
  Script killed(scratch, "killed", "kill -9 $$");
  EXPECT_FALSE(runner.run({killed.path()})->succeeded());

  // A program that cannot start is an error rather than an exit, carrying the system's text for a
  // missing file.
  auto missing = runner.run({"tavrin-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // The script tries to read a line after printing. Getting only "pw\n" back shows run_capturing
  // gives the child an empty standard input, so read fails and the echo never runs.
  Script prints(scratch, "prints", "printf 'pw\\n'; read -r line && echo \"stdin had: $line\"; exit 0");
  auto captured = runner.run_capturing({prints.path()});
  ASSERT_TRUE(captured.has_value());
  EXPECT_TRUE(captured->exit.succeeded());
  EXPECT_EQ(captured->out, "pw\n") << "standard input is empty for a dialog";
}

TEST(SpawningRunner, FeedingDeliversTheInputAndCannotStallOnOutput) {
  Scratch scratch;
  SpawningRunner runner;
  const fs::path got = scratch / "got";
  // Reads the password, then writes far more than a pipe holds to both
  // streams, as a package tool does, before it ends.
  Script tool(scratch, "tool",
              "cat > '" + got.string() +
                  "'\nhead -c 4000000 /dev/zero\nhead -c 4000000 /dev/zero >&2\nexit 0");
  // The password includes a two-byte UTF-8 character to check that bytes pass through unchanged.
  // The script writes 4000000 bytes to each stream, more than a pipe holds, so the runner must
  // keep the output moving while feeding or the child would block forever.
  auto exit = runner.run_feeding({tool.path()}, "p\xC3\xA4ss\n");
  ASSERT_TRUE(exit.has_value()) << exit.error().message;
  EXPECT_TRUE(exit->succeeded());
  EXPECT_EQ(read_file(got), "p\xC3\xA4ss\n");

  // A program that decides without reading (sudo with a remembered login)
  // and is gone before the write: its status counts, not the broken pipe.
  Script quick(scratch, "quick", "exec 0<&-\nexit 0");
  // 1 << 20 is 1048576 bytes, far more than a pipe buffers, so writing it runs into the pipe the
  // child already closed.
  auto quick_exit = runner.run_feeding({quick.path()}, std::string(1 << 20, 'x'));
  ASSERT_TRUE(quick_exit.has_value()) << quick_exit.error().message;
  EXPECT_TRUE(quick_exit->succeeded());
}

TEST(SpawningRunner, ChildGetsNoOtherDescriptorsAndDefaultSignals) {
  Scratch scratch;
  int open_fd = ::open(scratch.path().c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  // Descriptors 0 to 2 are taken, so a real open returns 3 or more.
  ASSERT_GE(open_fd, 3);
  // Ignored dispositions survive exec, so ignoring SIGPIPE in the parent tests that the runner
  // resets it in the child.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  // The probe prints "leaked" if the parent's descriptor number is open in the child. It then
  // prints its own SigIgn line from /proc.
  Script probe(scratch, "probe",
               "test -e /proc/self/fd/" + std::to_string(open_fd) +
                   " && echo leaked\ngrep SigIgn /proc/self/status");
  auto captured = SpawningRunner().run_capturing({probe.path()});
  // Restored right after the spawn, so the rest of the test binary keeps its own SIGPIPE setting.
  sigaction(SIGPIPE, &old, nullptr);
  ::close(open_fd);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->out.find("leaked"), std::string::npos);
  // SIGPIPE is bit 13 of the ignored set: clear.
  const std::string mask = captured->out.substr(captured->out.find(':') + 1);
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << captured->out;
}

// --- restart -----------------------------------------------------------------

TEST(Restart, SameArgumentsAfterTheProgramName) {
  // The old argv[0] is replaced by the new program path. Every later argument is kept as given,
  // even an empty one or one with a space, and with no arguments the argv is just the program.
  const RestartCommand command = restart_command("/opt/New.AppImage", {"/old/path", "--a", "b c", ""});
  EXPECT_EQ(command.program, "/opt/New.AppImage");
  EXPECT_EQ(command.argv, (Argv{"/opt/New.AppImage", "--a", "b c", ""}));
  EXPECT_EQ(restart_command("/p", {}).argv, Argv{"/p"});
}

TEST(Restart, OnlyAnExecutableFileCanBeStarted) {
  Scratch scratch;
  std::ofstream(scratch / "plain") << "x";
  chmod((scratch / "plain").c_str(), 0644);
  // Three refusals, each naming the program and a reason: a missing path, a directory, and a
  // regular file without execute permission. start_new_program must refuse the same paths.
  const std::pair<std::string, std::string> cases[] = {
      {(scratch / "gone").string(), ": No such file or directory"},
      {scratch.path().string(), ": not a regular file"},
      {(scratch / "plain").string(), ": Permission denied"},
  };
  for (const auto& [program, reason] : cases) {
    Status status = check_startable(program);
    ASSERT_FALSE(status.has_value()) << program;
    EXPECT_EQ(status.error().message, "cannot restart into " + program + reason);
    EXPECT_FALSE(start_new_program(restart_command(program, {"x"})).has_value());
  }
}

TEST(Restart, NewProgramStartsWithTheArgumentsAndEnvironment) {
  Scratch scratch;
  const fs::path log = scratch / "log";
  // The script logs $0, its arguments and an inherited variable. It writes to a temporary file and
  // renames it, so the test never reads a half-written log.
  Script program(scratch, "New.AppImage",
                 "printf '%s|' \"$0\" \"$@\" \"$TAVRIN_RESTART_PROBE\" > '" + log.string() + ".tmp'\nmv '" +
                     log.string() + ".tmp' '" + log.string() + "'");
  // Set only around the start, so the value reaching the script can only have come through the
  // inherited environment.
  setenv("TAVRIN_RESTART_PROBE", "inherited", 1);
  Status started = start_new_program(restart_command(program.path(), {"old", "--x", "a b"}));
  unsetenv("TAVRIN_RESTART_PROBE");
  ASSERT_TRUE(started.has_value()) << started.error().message;
  // The start returns before the script has written its log, so this polls up to 500 times every
  // 10 ms, about 5 s in all.
  for (int i = 0; i < 500 && !fs::exists(log); ++i) usleep(10000);
  // "old" is dropped in favour of the program path. The log therefore holds the path, --x, "a b"
  // and the inherited value, each followed by "|".
  EXPECT_EQ(read_file(log), program.path() + "|--x|a b|inherited|");
}

}  // namespace
}  // namespace tavrin::update
