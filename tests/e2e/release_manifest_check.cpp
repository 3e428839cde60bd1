// Reads an update manifest written by scripts/release.sh the way the program
// does: for each package kind, the platform entry the updater would choose,
// then the package it names (from the release folder) verified against the
// public key, the signed version included. Prints one line per kind.
// Usage: release_manifest_check UPDATE_JSON RELEASE_DIR PUBKEY_BASE64 RUNNING_VERSION
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/semver.h"
#include "config/app_config.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/updater.h"

using namespace tavrin;

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s UPDATE_JSON RELEASE_DIR PUBKEY_BASE64 RUNNING_VERSION\n", argv[0]);
    return 2;
  }
  auto bytes = read_file(argv[1]);
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded()) {
    std::printf("manifest: not JSON\n");
    return 1;
  }
  auto manifest = update::parse_manifest(json);
  if (!manifest) {
    std::printf("manifest: %s\n", manifest.error().message.c_str());
    return 1;
  }
  auto running = semver::parse(argv[4]);
  if (!running) return 2;
  int failures = 0;
  if (!update::is_offered(*running, manifest->version, update::VersionRule::kGreaterThan)) {
    std::printf("manifest: %s is not offered to %s\n", manifest->version.to_string().c_str(), argv[4]);
    ++failures;
  }
  const std::pair<const char*, config::PackageKind> kinds[] = {
      {"appimage", config::PackageKind::kAppImage},
      {"deb", config::PackageKind::kDeb},
      {"rpm", config::PackageKind::kRpm},
  };
  for (const auto& [name, kind] : kinds) {
    auto candidates = update::platform_candidates("linux", "x86_64", kind);
    auto entry = update::select_platform(*manifest, candidates);
    if (!entry) {
      std::printf("%s: %s\n", name, entry.error().message.c_str());
      ++failures;
      continue;
    }
    std::string path(entry->url.pathname());
    std::string file = std::string(argv[2]) + "/" + path.substr(path.rfind('/') + 1);
    auto package = read_file(file);
    auto verified = update::verify_signature(package, entry->signature, argv[3], manifest->version.to_string(),
                                             update::download_file_name(entry->url),
                                             /*require_signed_version=*/true);
    if (!verified) {
      std::printf("%s: %s: %s\n", name, file.c_str(), verified.error().message.c_str());
      ++failures;
      continue;
    }
    std::printf("%s: %s verified for %s\n", name, entry->url.href().c_str(), manifest->version.to_string().c_str());
  }
  return failures == 0 ? 0 : 1;
}
