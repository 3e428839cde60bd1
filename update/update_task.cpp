#include "update/update_task.h"

#include <unistd.h>

#include <cerrno>

#include "update/downloaded_package.h"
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

Status install_into_this_program(VerifiedPackage& package) {
  SpawningRunner runner;
  return install_package(package.file, package.target, runner);
}

Result<TaskOutcome> run_update_task(const UpdaterSettings& settings,
                                    const semver::Version& current_version,
                                    const UpdateAnnouncer& announce, InstallStep install) {
  // The marker is read again: the file may have been repackaged since the start.
  InstallTarget target = TAVRIN_TRY(current_install_target());
  const auto bases = base_directories(current_base_directory_inputs(target.executable_path));
  // A download an earlier attempt could not finish stays until the check
  // says whether it is still the one to continue.
  std::optional<PartialDownload> partial = remove_update_leftovers(target, bases);
  ProgramFacts facts = TAVRIN_TRY(running_program_facts(current_version));
  Updater updater = TAVRIN_TRY(Updater::create(settings, std::move(facts)));
  std::optional<UpdateRecord> record = TAVRIN_TRY(updater.check());
  if (!record) {
    if (partial) discard_partial(*partial);
    return TaskOutcome::kNoUpdate;
  }
  if (announce) announce(record->version);

  // Straight into the file it is installed from; nothing of it runs or
  // replaces anything until it is verified.
  std::optional<DownloadedPackage> resumed = adopt_partial(std::move(partial), *record);
  DownloadedPackage file =
      resumed ? std::move(*resumed) : TAVRIN_TRY(create_package_file(target, bases));
  TAVRIN_TRY(download_and_verify(*record, settings, file));
  VerifiedPackage verified{std::move(file), std::move(target)};
  TAVRIN_TRY(install(verified));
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
