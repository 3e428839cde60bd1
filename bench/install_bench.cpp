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
#include "update/install.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace {

using bench::read_file;
using bench::to_base64;
using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::atol(line.c_str() + prefix.size());
  return -1;
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL SIG_FILE PUB_FILE VERSION APPIMAGE\n", argv[0]);
    return 2;
  }
  tavrin::update::UpdateRecord record;
  auto url = tavrin::url::Url::parse(argv[1]);
  auto version = tavrin::semver::parse_without_v(argv[4]);
  if (!url || !version) {
    std::fprintf(stderr, "bad URL or version\n");
    return 2;
  }
  record.download_url = *url;
  record.version = *version;
  record.current_version = tavrin::semver::parse("0.2.0").value();
  record.signature = to_base64(read_file(argv[2]));
  const std::string pubkey = to_base64(read_file(argv[3]));
  const long baseline_kib = status_kib("VmRSS");

  const auto start = Clock::now();
  auto package = tavrin::update::download_package(record);
  const auto downloaded = Clock::now();
  if (!package) {
    std::fprintf(stderr, "download failed: %s\n", package.error().message.c_str());
    return 1;
  }
  auto verified = tavrin::update::verify_signature(
      *package, record.signature, pubkey, record.version.to_string(), false);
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
