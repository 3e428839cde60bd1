/*
 * Spawns a child with posix_spawn. SpawnSetup queues file actions that wire the three standard
 * streams and close every other descriptor, plus attributes that reset signals. spawn_child then
 * builds a null-terminated argv and, only when changes are given, a patched environment, and calls
 * posix_spawn or posix_spawnp. Each failure returns the error number of the step that failed.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tavrin::process {

namespace {

// Owns the file actions and attributes from construction to destruction; copying is deleted so
// each is destroyed exactly once.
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

  // Returns 0 or the first failing call's error. The close-from action is queued after the three
  // stream actions, so a source descriptor above 2 is duplicated before it is closed.
  int prepare(const ChildStreams& streams) {
    if (int rc = connect(STDIN_FILENO, streams.in, O_RDONLY)) return rc;
    if (int rc = connect(STDOUT_FILENO, streams.out, O_WRONLY)) return rc;
    if (int rc = connect(STDERR_FILENO, streams.err, O_WRONLY)) return rc;
    // The bus connection, the window-state file and the web engine's
    // sockets stay with us, also in a browser that outlives the application.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return rc;
    // The application ignores SIGPIPE; what it starts gets the defaults.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Every signal gets its default disposition and an empty mask; the flags make posix_spawn
    // apply both.
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  // Queues nothing for an inherited stream, an open of /dev/null in the given mode, or a dup2 of
  // the source descriptor. EINVAL covers a kind value outside the enum.
  int connect(int stream, const ChildStream& source, int open_flags) {
    switch (source.kind) {
      case ChildStream::Kind::kInherit:
        return 0;
      case ChildStream::Kind::kDevNull:
        return posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null", open_flags, 0);
      case ChildStream::Kind::kDescriptor:
        return posix_spawn_file_actions_adddup2(&actions_, source.fd, stream);
    }
    return EINVAL;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

// Copies base up to its null terminator (a null base gives an empty list), then applies changes in
// order. Matching on "NAME=" keeps "PATH" from matching "PATHEXT=…". For example, base
// {"A=1","B=2"} with changes {("B","3"),("C","4")} gives {"A=1","B=3","C=4"}.
std::vector<std::string> changed_environment(char** base, const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = base; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    bool replaced = false;
    for (std::string& entry : entries) {
      if (entry.compare(0, prefix.size(), prefix) != 0) continue;
      entry = prefix + value;
      replaced = true;
    }
    if (!replaced) entries.push_back(prefix + value);
  }
  return entries;
}

std::expected<pid_t, int> spawn_child(const std::string& program,
                                      const std::vector<std::string>& argv, ProgramLookup lookup,
                                      const ChildStreams& streams,
                                      const EnvironmentChanges& changes) {
  // Without argv[0] there is nothing to pass, so this fails before any setup.
  if (argv.empty()) return std::unexpected(EINVAL);
  SpawnSetup setup;
  if (int rc = setup.prepare(streams)) return std::unexpected(rc);
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  // Without changes the child gets `environ` itself, untouched.
  std::vector<std::string> entries;
  // The environment pointers point into entries' strings, so both must stay alive until the spawn
  // call returns.
  std::vector<char*> environment;
  char** envp = environ;
  if (!changes.empty()) {
    entries = changed_environment(environ, changes);
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);
    envp = environment.data();
  }
  pid_t pid = 0;
  // kSearchPath looks the program up in PATH through posix_spawnp; kAsGiven uses the path
  // unchanged.
  const int rc = lookup == ProgramLookup::kSearchPath
                     ? posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(),
                                    pointers.data(), envp)
                     : posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(),
                                   pointers.data(), envp);
  // The spawn functions return the error number directly rather than setting errno.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace tavrin::process
