// Time and peak memory of a whole AppImage update: download into memory,
// verify, replace the AppImage. bench/install_speed.sh runs it beside a
// plain cp + sync of the same file.
// Usage: install_bench URL SIG_FILE PUB_FILE VERSION APPIMAGE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_files.h"
#include "bench/release_args.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace {

using bench::status_kib;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL SIG_FILE PUB_FILE VERSION APPIMAGE\n", argv[0]);
    return 2;
  }
  const auto [record, pubkey] = bench::release_from_args(argv);
  const long baseline_kib = status_kib("VmRSS");

  const auto start = Clock::now();
  auto package = tavrin::update::download_package(record);
  const auto downloaded = Clock::now();
  if (!package) {
    std::fprintf(stderr, "download failed: %s\n", package.error().message.c_str());
    return 1;
  }
  auto verified = tavrin::update::verify_signature(
      *package, record.signature, pubkey, record.version.to_string(),
      tavrin::update::download_file_name(record.download_url), false);
  const auto checked = Clock::now();
  if (!verified) {
    std::fprintf(stderr, "verification failed: %s\n", verified.error().message.c_str());
    return 1;
  }
  tavrin::update::SpawningRunner runner;
  auto installed = tavrin::update::install_package(
      *package, tavrin::update::InstallTarget{.kind = std::nullopt, .executable_path = argv[5]},
      runner);
  const auto end = Clock::now();
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
    return 1;
  }
  const double size_mib = static_cast<double>(package->size()) / (1024.0 * 1024.0);
  const double peak_mib = static_cast<double>(status_kib("VmHWM")) / 1024.0;
  std::printf("package          %10.1f MiB\n", size_mib);
  std::printf("download         %10.3f s\n", seconds(start, downloaded));
  std::printf("verify           %10.3f s\n", seconds(downloaded, checked));
  std::printf("install          %10.3f s\n", seconds(checked, end));
  std::printf("total            %10.3f s\n", seconds(start, end));
  std::printf("rss before       %10.1f MiB\n", static_cast<double>(baseline_kib) / 1024.0);
  std::printf("peak rss         %10.1f MiB\n", peak_mib);
  std::printf("peak - package   %10.1f MiB (goal: <= 16)\n", peak_mib - size_mib);
  return 0;
}
