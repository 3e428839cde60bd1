// Fuzzes the local origin's path resolution: every request path resolves to
// a stored asset, and the response is built without touching anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/asset_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string key = tavrin::assets::resolve_asset_key(path);
  if (!key.starts_with('/') || !tavrin::assets::find_asset(key)) std::abort();
  auto served = tavrin::assets::serve_asset(path, "dashboard.tavrin.example", "tavrin://localhost");
  if (served.body.empty() || served.content_type.empty()) std::abort();
  return 0;
}
