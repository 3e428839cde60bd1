// posix_spawn edge of the package install and the restart.
#include "update/program_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/child_process.h"
#include "update/temp_dir.h"

namespace tavrin::update {

namespace {

// A dialog prints a password; more than this is not one and is dropped.
constexpr std::size_t kCaptureLimit = 64 * 1024;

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

Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& argv,
                    process::ProgramLookup lookup, const process::ChildStreams& streams = {}) {
  auto pid = process::spawn_child(path, argv, lookup, streams);
  if (!pid) return fail(os_message(pid.error()));
  return *pid;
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
  pid_t pid = TAVRIN_TRY(spawn(argv.empty() ? "" : argv[0], argv, process::ProgramLookup::kSearchPath));
  return wait_for(pid);
}

Result<CapturedOutput> SpawningRunner::run_capturing(const std::vector<std::string>& argv) {
  Pipe pipe;
  TAVRIN_TRY(pipe.open());
  const process::ChildStreams streams{.in = process::ChildStream::dev_null(),
                                      .out = process::ChildStream::descriptor(pipe.write_end())};
  pid_t pid =
      TAVRIN_TRY(spawn(argv.empty() ? "" : argv[0], argv, process::ProgramLookup::kSearchPath, streams));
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
  const process::ChildStreams streams{.in = process::ChildStream::descriptor(pipe.read_end()),
                                      .out = process::ChildStream::dev_null(),
                                      .err = process::ChildStream::dev_null()};
  pid_t pid =
      TAVRIN_TRY(spawn(argv.empty() ? "" : argv[0], argv, process::ProgramLookup::kSearchPath, streams));
  pipe.close_read();
  Status written = write_to_child(pipe.write_end(), input);
  pipe.close_write();
  // Reaped even when the write failed, so no zombie stays behind.
  ProgramExit exit = TAVRIN_TRY(wait_for(pid));
  TAVRIN_TRY(std::move(written));
  return exit;
}

Status start_detached(const std::string& path, const std::vector<std::string>& argv) {
  TAVRIN_TRY(spawn(path, argv, process::ProgramLookup::kAsGiven));
  return {};
}

}  // namespace tavrin::update
