/*
 * Builds the command that a restart runs, then checks and starts it. restart_command puts the
 * program path first and appends whatever arguments this process got after its own name, and
 * current_restart_command fills both from executable_path and arguments_at_start.
 * start_new_program runs check_startable before start_detached, so a missing, non-regular or
 * non-executable file gives a message naming it. A failed spawn is reported under the same "cannot
 * restart into" prefix.
 */
#include "update/restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update/process_info.h"
#include "update/program_runner.h"
#include "update/temp_dir.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kCannotRestart = "cannot restart into ";
constexpr std::string_view kNotAFile = "not a regular file";

}  // namespace

RestartCommand restart_command(std::string program, const std::vector<std::string>& arguments) {
  RestartCommand command{.program = program, .argv = {program}};
  // The size guard keeps an empty vector from reaching begin() + 1. For example, program "/opt/a"
  // with arguments {"old", "-x"} gives argv {"/opt/a", "-x"}.
  if (arguments.size() > 1) command.argv.insert(command.argv.end(), arguments.begin() + 1, arguments.end());
  return command;
}

Result<RestartCommand> current_restart_command(std::optional<config::PackageKind> kind) {
  std::string program = TAVRIN_TRY(executable_path(kind));
  return restart_command(std::move(program), arguments_at_start());
}

Status check_startable(const std::string& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0)
    return fail(std::string(kCannotRestart) + program + ": " + os_message(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kCannotRestart) + program + ": " + std::string(kNotAFile));
  if (::access(program.c_str(), X_OK) != 0)
    return fail(std::string(kCannotRestart) + program + ": " + os_message(errno));
  return {};
}

Status start_new_program(const RestartCommand& command) {
  TAVRIN_TRY(check_startable(command.program));
  if (auto started = start_detached(command.program, command.argv); !started)
    return fail(std::string(kCannotRestart) + command.program + ": " + started.error().message);
  return {};
}

}  // namespace tavrin::update
