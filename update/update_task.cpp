#include "update/update_task.h"

#include <unistd.h>

#include <cerrno>

#include "update/install.h"
#include "update/minisign.h"
#include "update/process_info.h"
#include "update/program_runner.h"
#include "update/restart.h"
#include "update/settings.h"
#include "update/updater.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kFailurePrefix = "updater: ";

}  // namespace

Status install_into_this_program(std::span<const std::uint8_t> package) {
  // The marker is read again: the file may have been repackaged since the check.
  const std::optional<config::PackageKind> kind = config::current_package_kind();
  const InstallTarget target{.kind = kind, .executable_path = TAVRIN_TRY(executable_path(kind))};
  SpawningRunner runner;
  return install_package(package, target, runner);
}

Result<TaskOutcome> run_update_task(const UpdaterSettings& settings,
                                    const semver::Version& current_version,
                                    const UpdateAnnouncer& announce, InstallStep install) {
  ProgramFacts facts = TAVRIN_TRY(running_program_facts(current_version));
  Updater updater = TAVRIN_TRY(Updater::create(settings, std::move(facts)));
  std::optional<UpdateRecord> record = TAVRIN_TRY(updater.check());
  if (!record) return TaskOutcome::kNoUpdate;
  if (announce) announce(record->version);

  std::vector<std::uint8_t> package = TAVRIN_TRY(download_package(*record));
  TAVRIN_TRY(verify_signature(package, record->signature, settings.pubkey,
                              record->version.to_string(), download_file_name(record->download_url),
                              settings.require_signed_version));
  TAVRIN_TRY(install(package));
  return TaskOutcome::kInstalled;
}

Status check_new_version_startable() {
  const RestartCommand command = TAVRIN_TRY(current_restart_command(config::current_package_kind()));
  return check_startable(command.program);
}

Status start_new_version() {
  const RestartCommand command = TAVRIN_TRY(current_restart_command(config::current_package_kind()));
  return start_new_program(command);
}

std::string failure_line(std::string_view message) {
  return std::string(kFailurePrefix) + std::string(message) + "\n";
}

void report_failure(std::string_view message) {
  const std::string text = failure_line(message);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tavrin::update
