// Time and peak memory of a whole AppImage update (the package streamed
// into a file beside the AppImage and verified on the way, then renamed over
// it), or of the same download alone into a file (MODE "download"), which is
// what the update is measured against. bench/install_speed.sh runs both
// beside a plain cp + sync of the same file.
// Usage: install_bench update|download URL SIG_FILE PUB_FILE VERSION APPIMAGE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/bench_files.h"
#include "bench/release_args.h"
#include "update/install.h"
#include "update/updater.h"

namespace {

using bench::status_kib;
using Clock = std::chrono::steady_clock;
namespace update = tavrin::update;

tavrin::Status download_alone(const update::UpdateRecord& record, update::DownloadedPackage& file) {
  const update::BodySink sink = [&](std::span<const std::uint8_t> bytes) { return file.append(bytes); };
  auto response = update::http_get_streamed(record.download_url, update::download_options(record), sink);
  if (!response) return tavrin::fail(response.error().message);
  if (response->status != 200) return tavrin::fail("status " + std::to_string(response->status));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 7 ? argv[1] : "";
  if (mode != "update" && mode != "download") {
    std::fprintf(stderr, "usage: %s update|download URL SIG_FILE PUB_FILE VERSION APPIMAGE\n", argv[0]);
    return 2;
  }
  const auto [record, pubkey] = bench::release_from_args(argv + 1);
  update::UpdaterSettings settings;
  settings.pubkey = pubkey;
  settings.require_signed_version = true;
  const update::InstallTarget target{.kind = std::nullopt, .executable_path = argv[6]};
  const long baseline_kib = status_kib("VmRSS");

  const auto start = Clock::now();
  auto file = update::create_package_file(target, {});
  if (!file) {
    std::fprintf(stderr, "no file for the download: %s\n", file.error().message.c_str());
    return 1;
  }
  const std::uint64_t size = [&] {
    if (mode == "download") {
      auto done = download_alone(record, *file);
      if (!done) std::fprintf(stderr, "download failed: %s\n", done.error().message.c_str());
      return done ? file->size() : 0;
    }
    update::SpawningRunner runner;
    auto done = update::download_and_verify(record, settings, *file);
    const std::uint64_t downloaded = file->size();
    if (done) done = update::install_package(*file, target, runner);
    if (!done) std::fprintf(stderr, "update failed: %s\n", done.error().message.c_str());
    return done ? downloaded : 0;
  }();
  const auto end = Clock::now();
  if (size == 0) return 1;
  const double peak_mib = static_cast<double>(status_kib("VmHWM")) / 1024.0;
  const double baseline_mib = static_cast<double>(baseline_kib) / 1024.0;
  std::printf("%-8s package %8.1f MiB  time %8.3f s  peak rss %7.1f MiB  peak - baseline %6.1f MiB\n",
              argv[1], static_cast<double>(size) / (1024.0 * 1024.0),
              std::chrono::duration<double>(end - start).count(), peak_mib, peak_mib - baseline_mib);
  return 0;
}
