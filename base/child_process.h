// Starting a program with posix_spawn: the arguments go as they are (no
// shell), only the three standard streams are passed on, and signals start
// at their defaults.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::process {

// Where one of the child's standard streams comes from.
struct ChildStream {
  enum class Kind { kInherit, kDevNull, kDescriptor };
  Kind kind = Kind::kInherit;
  int fd = -1;  // kDescriptor: duplicated onto the stream

  static ChildStream inherit() { return {}; }
  static ChildStream dev_null() { return {Kind::kDevNull}; }
  static ChildStream descriptor(int fd) { return {Kind::kDescriptor, fd}; }
};

struct ChildStreams {
  ChildStream in{};
  ChildStream out{};
  ChildStream err{};
};

enum class ProgramLookup { kAsGiven, kSearchPath };

// Variables to set (name, value) in the child's copy of our environment.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

// `base` ("NAME=value" entries) with each change applied: an existing entry
// of that name replaced, otherwise one added at the end.
std::vector<std::string> changed_environment(char** base, const EnvironmentChanges& changes);

// Starts `program` with `argv` (argv[0] included) and this process's
// environment plus `changes`. Returns the child's pid, or the errno of the
// failure.
std::expected<pid_t, int> spawn_child(const std::string& program,
                                      const std::vector<std::string>& argv, ProgramLookup lookup,
                                      const ChildStreams& streams,
                                      const EnvironmentChanges& changes = {});

}  // namespace tavrin::process
