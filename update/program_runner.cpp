// posix_spawn edge of the package install and the restart.
#include "update/program_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "update/temp_dir.h"

extern char** environ;

namespace tavrin::update {

namespace {

// A dialog prints a password; more than this is not one and is dropped.
constexpr std::size_t kCaptureLimit = 64 * 1024;

enum class Streams { kInherit, kCaptureOut, kFeedIn };

class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  Status open() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return fail(os_message(errno));
    return {};
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_one(fds_[0]); }
  void close_write() { close_one(fds_[1]); }

 private:
  static void close_one(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(Streams streams, const Pipe* pipe) {
    if (streams == Streams::kCaptureOut) {
      if (int rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return rc;
      if (int rc = posix_spawn_file_actions_adddup2(&actions_, pipe->write_end(), STDOUT_FILENO)) return rc;
    } else if (streams == Streams::kFeedIn) {
      if (int rc = posix_spawn_file_actions_adddup2(&actions_, pipe->read_end(), STDIN_FILENO)) return rc;
      if (int rc = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) return rc;
      if (int rc = posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0)) return rc;
    }
    // The bus connection, the window-state file and the web engine's sockets
    // stay with us.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return rc;
    // The application ignores SIGPIPE; what it starts gets the defaults.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::vector<char*> pointers_to(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// `search` looks argv[0] up on PATH; otherwise `path` is run as it is.
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& argv, bool search,
                    Streams streams, const Pipe* pipe) {
  if (argv.empty()) return fail(os_message(EINVAL));
  SpawnSetup setup;
  if (int rc = setup.prepare(streams, pipe)) return fail(os_message(rc));
  std::vector<char*> pointers = pointers_to(argv);
  pid_t pid = 0;
  int rc = search ? posix_spawnp(&pid, path.c_str(), setup.actions(), setup.attr(), pointers.data(), environ)
                  : posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), pointers.data(), environ);
  if (rc != 0) return fail(os_message(rc));
  return pid;
}

Result<ProgramExit> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_message(errno));
  }
  return ProgramExit{status};
}

// Writes to a pipe whose reader may be gone. The application ignores
// SIGPIPE, but a library caller may not, so it is held back on this thread
// for the write. A reader that closed its end early is no failure: the
// program has decided without the rest, and its exit status says how.
Status write_to_child(int fd, std::string_view data) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending_before;
  sigpending(&pending_before);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  int error = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  const bool broken = error == EPIPE;
  if (broken && !sigismember(&pending_before, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0 && !broken) return fail(os_message(error));
  return {};
}

}  // namespace

bool ProgramExit::succeeded() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

Result<ProgramExit> SpawningRunner::run(const std::vector<std::string>& argv) {
  pid_t pid = TAVRIN_TRY(spawn(argv.empty() ? "" : argv[0], argv, true, Streams::kInherit, nullptr));
  return wait_for(pid);
}

Result<CapturedOutput> SpawningRunner::run_capturing(const std::vector<std::string>& argv) {
  Pipe pipe;
  TAVRIN_TRY(pipe.open());
  pid_t pid = TAVRIN_TRY(spawn(argv.empty() ? "" : argv[0], argv, true, Streams::kCaptureOut, &pipe));
  pipe.close_write();
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe.read_end(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end, or an error: either way the child decides
    const std::size_t room = kCaptureLimit - std::min(kCaptureLimit, out.size());
    out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  pipe.close_read();
  ProgramExit exit = TAVRIN_TRY(wait_for(pid));
  return CapturedOutput{exit, std::move(out)};
}

Result<ProgramExit> SpawningRunner::run_feeding(const std::vector<std::string>& argv,
                                                std::string_view input) {
  Pipe pipe;
  TAVRIN_TRY(pipe.open());
  pid_t pid = TAVRIN_TRY(spawn(argv.empty() ? "" : argv[0], argv, true, Streams::kFeedIn, &pipe));
  pipe.close_read();
  Status written = write_to_child(pipe.write_end(), input);
  pipe.close_write();
  // Reaped even when the write failed, so no zombie stays behind.
  ProgramExit exit = TAVRIN_TRY(wait_for(pid));
  TAVRIN_TRY(std::move(written));
  return exit;
}

Status start_detached(const std::string& path, const std::vector<std::string>& argv) {
  TAVRIN_TRY(spawn(path, argv, false, Streams::kInherit, nullptr));
  return {};
}

}  // namespace tavrin::update
