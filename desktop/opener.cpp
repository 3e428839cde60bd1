#include "desktop/opener.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/child_process.h"

namespace tavrin::desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchTime = 250ms;
constexpr auto kWatchStep = 10ms;

constexpr std::string_view kLauncherPrefix = "Launcher ";
constexpr std::string_view kFailedWith = " failed with ";
constexpr std::string_view kCouldNotStart = " could not be started: ";
constexpr std::string_view kNotOnPath = "not found in PATH";
// What execvp searches when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

const std::vector<Launcher> kDefaultLaunchers = {
    {"xdg-open", {}},      {"gio", {"open"}},     {"gnome-open", {}},
    {"kde-open6", {"--"}}, {"kde-open5", {"--"}}, {"kde-open", {"--"}},
};

// Each argument quoted, so a target with spaces reads unambiguously.
std::string render_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : arg) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

std::string render_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  std::string text = "signal: " + std::to_string(signal);
  if (const char* abbrev = sigabbrev_np(signal)) text += std::string(" (SIG") + abbrev + ")";
  return text;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The same search execvp does: each entry in turn, an empty entry meaning
// the working directory.
std::optional<std::string> find_program(const std::string& program, std::string_view search_path) {
  if (program.find('/') != std::string::npos)
    return is_executable_file(program) ? std::optional(program) : std::nullopt;
  std::size_t begin = 0;
  while (begin <= search_path.size()) {
    std::size_t end = search_path.find(':', begin);
    if (end == std::string_view::npos) end = search_path.size();
    std::string dir(search_path.substr(begin, end - begin));
    std::string candidate = dir.empty() ? program : dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

// The argv array points into `argv`; no shell ever sees the target.
// Detached from our streams: launchers often outlive the application.
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& argv,
                    const process::EnvironmentChanges& environment) {
  const process::ChildStreams streams{.in = process::ChildStream::dev_null(),
                                      .out = process::ChildStream::dev_null(),
                                      .err = process::ChildStream::dev_null()};
  auto pid =
      process::spawn_child(path, argv, process::ProgramLookup::kAsGiven, streams, environment);
  if (!pid) return fail(std::generic_category().message(pid.error()));
  return *pid;
}

enum class WatchEnd { kExited, kStillRunning, kStatusLost };

struct WatchResult {
  WatchEnd end;
  int status = 0;
};

// waitpid on this one pid only, so a child watch elsewhere cannot take the
// status from us and we cannot take anyone else's.
WatchResult watch(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kWatchTime;
  for (;;) {
    int status = 0;
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return {WatchEnd::kExited, status};
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0) return {WatchEnd::kStatusLost};
    if (std::chrono::steady_clock::now() >= deadline) return {WatchEnd::kStillRunning};
    std::this_thread::sleep_for(kWatchStep);
  }
}

void reap_later(pid_t pid) {
  try {
    std::thread waiter([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    });
    // Named from here so it carries the name from the start. The kernel
    // keeps at most 15 bytes.
    const std::string name(kLauncherWaitThreadName.substr(0, 15));
    pthread_setname_np(waiter.native_handle(), name.c_str());
    waiter.detach();
  } catch (const std::system_error&) {
    // Without a thread the launcher stays a zombie until we exit; the open
    // itself has worked, so that is no reason to report failure.
  }
}

}  // namespace

std::span<const Launcher> default_launchers() { return kDefaultLaunchers; }

Status open_url(std::string_view target, const OpenerSettings& settings,
                std::string_view activation_token) {
  std::string search_path;
  if (settings.search_path) {
    search_path = *settings.search_path;
  } else {
    const char* env_path = std::getenv("PATH");
    search_path = env_path != nullptr ? env_path : std::string(kDefaultSearchPath);
  }

  process::EnvironmentChanges environment;
  if (!activation_token.empty())
    environment = {{"DESKTOP_STARTUP_ID", std::string(activation_token)},
                   {"XDG_ACTIVATION_TOKEN", std::string(activation_token)}};

  std::optional<Error> first_exit_failure;
  std::optional<Error> last_start_error;
  for (const Launcher& launcher : settings.launchers) {
    std::vector<std::string> argv;
    argv.push_back(launcher.program);
    argv.insert(argv.end(), launcher.leading_args.begin(), launcher.leading_args.end());
    argv.emplace_back(target);
    const std::string command_line = render_command_line(argv);

    auto path = find_program(launcher.program, search_path);
    if (!path) {
      last_start_error = Error{std::string(kLauncherPrefix) + command_line +
                               std::string(kCouldNotStart) + std::string(kNotOnPath)};
      continue;
    }
    auto pid = spawn(*path, argv, environment);
    if (!pid) {
      last_start_error = Error{std::string(kLauncherPrefix) + command_line +
                               std::string(kCouldNotStart) + pid.error().message};
      continue;
    }

    const WatchResult result = watch(*pid);
    switch (result.end) {
      case WatchEnd::kExited:
        if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) return {};
        if (!first_exit_failure)
          first_exit_failure = Error{std::string(kLauncherPrefix) + command_line +
                                     std::string(kFailedWith) + render_wait_status(result.status)};
        continue;
      case WatchEnd::kStillRunning:
        reap_later(*pid);
        return {};
      case WatchEnd::kStatusLost:
        // Someone reaped it before us (SIGCHLD ignored). It did start; trying
        // the next launcher could open the link twice.
        return {};
    }
  }
  if (first_exit_failure) return std::unexpected(*first_exit_failure);
  if (last_start_error) return std::unexpected(*last_start_error);
  return fail("no launcher to open " + std::string(target));
}

}  // namespace tavrin::desktop
