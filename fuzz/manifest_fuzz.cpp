// Fuzzes the update manifest as the update check reads it: JSON text from the
// network, then the manifest rules and the choice of this system's entry.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  auto manifest = tavrin::update::parse_manifest(json);
  if (!manifest) return 0;
  static const std::vector<std::string> kCandidates = tavrin::update::platform_candidates(
      "linux", "x86_64", tavrin::config::PackageKind::kAppImage);
  (void)manifest->version.to_string();
  if (manifest->platforms) (void)tavrin::update::select_platform(*manifest, kCandidates);
  return 0;
}
