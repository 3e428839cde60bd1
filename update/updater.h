// The updater: construction from the settings, the update check against the
// endpoints, and the download of the offered package.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/semver.h"
#include "base/url.h"
#include "config/app_config.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/rfc3339.h"
#include "update/settings.h"

namespace tavrin::update {

enum class VersionRule {
  kGreaterThan,  // offered when newer
  kDifferent,    // offered when it differs in any part (downgrades allowed)
};

bool is_offered(const semver::Version& current, const semver::Version& release, VersionRule rule);

// The largest update manifest read; a real one is a few kilobytes.
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

// "tavrin-updater/<version>"
std::string user_agent(const semver::Version& version);

struct ProgramFacts {
  semver::Version current_version;
  std::string os;
  std::string arch;
  std::optional<config::PackageKind> package_kind;
  std::string executable_path;
};

// The facts of this process: the package-kind marker, the executable path.
Result<ProgramFacts> running_program_facts(const semver::Version& current_version);

// What a check returns when a release is offered: the release and how to
// download it. The key and the signed-version switch stay with the task's
// settings; the install finds its target again when it runs.
struct UpdateRecord {
  semver::Version version;
  semver::Version current_version;
  url::Url download_url;
  std::string signature;
  // Download settings, copied from the updater.
  std::vector<HttpHeader> headers;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  bool redirects_https_only = true;  // off only with the insecure-transport switch
};

class Updater {
 public:
  // Fails when there is no endpoint.
  static Result<Updater> create(UpdaterSettings settings, ProgramFacts facts);

  // Asks the endpoints in order. Nothing when no release is offered.
  Result<std::optional<UpdateRecord>> check() const;

  // The decision after a manifest has been read: version rule, platform
  // entry, record.
  Result<std::optional<UpdateRecord>> evaluate(Manifest manifest) const;

  const UpdaterSettings& settings() const { return settings_; }
  const ProgramFacts& facts() const { return facts_; }
  VersionRule rule() const { return rule_; }

 private:
  Updater(UpdaterSettings settings, ProgramFacts facts);

  UpdaterSettings settings_;
  ProgramFacts facts_;
  VersionRule rule_;
  std::vector<HttpHeader> headers_;  // extra request headers: none in this application
};

// The name of the file a download URL delivers: its last path segment,
// percent-decoded, as the release's signature names it.
std::string download_file_name(const url::Url& url);

// The request options of a package download: Accept, User-Agent and the
// record's transport settings.
HttpOptions download_options(const UpdateRecord& record);

// Downloads the record's package into one buffer.
Result<std::vector<std::uint8_t>> download_package(const UpdateRecord& record);

}  // namespace tavrin::update
