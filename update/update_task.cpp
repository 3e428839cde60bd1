#include "update/update_task.h"

#include <unistd.h>

#include <cerrno>

#include "update/minisign.h"
#include "update/settings.h"
#include "update/updater.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kFailurePrefix = "updater: ";

Result<UpdaterSettings> read_section(const std::optional<nlohmann::json>& section) {
  return parse_updater_settings(section.value_or(nlohmann::json::object()));
}

}  // namespace

Status validate_updater_section(const std::optional<nlohmann::json>& section) {
  UpdaterSettings settings = TAVRIN_TRY(read_section(section));
  return validate_updater_settings(settings);
}

Result<TaskOutcome> run_update_task(const std::optional<nlohmann::json>& section,
                                    const semver::Version& current_version,
                                    const UpdateAnnouncer& announce) {
  UpdaterSettings settings = TAVRIN_TRY(read_section(section));
  ProgramFacts facts = TAVRIN_TRY(running_program_facts(current_version));
  Updater updater = TAVRIN_TRY(Updater::create(std::move(settings), std::move(facts)));
  std::optional<UpdateRecord> record = TAVRIN_TRY(updater.check());
  if (!record) return TaskOutcome::kNoUpdate;
  if (announce) announce(record->version);

  std::vector<std::uint8_t> package = TAVRIN_TRY(download_package(*record));
  TAVRIN_TRY(verify_signature(package, record->signature, record->settings.pubkey,
                              record->version.to_string(),
                              record->settings.require_signed_version));
  // Installing the verified package comes with the install step.
  return TaskOutcome::kReadyToInstall;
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
