// Peak memory of the updater's download-and-verify: one GET of the package
// into memory, then verify_signature over that same buffer.
// Usage: download_bench URL SIG_FILE PUB_FILE VERSION
// Prints the package size, the times and the process's peak resident memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_files.h"
#include "bench/release_args.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace {

using bench::status_kib;

}  // namespace

// Exits with 2 on a wrong argument count and with 1 when the download or the verification fails.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL SIG_FILE PUB_FILE VERSION\n", argv[0]);
    return 2;
  }
  const auto [record, pubkey] = bench::release_from_args(argv);
  // Resident memory before any download, printed so the peak can be read against it.
  const long baseline_kib = status_kib("VmRSS");

  const auto start = std::chrono::steady_clock::now();
  // The whole package is held in this one buffer until main returns.
  auto package = tavrin::update::download_package(record);
  const auto downloaded = std::chrono::steady_clock::now();
  if (!package) {
    std::fprintf(stderr, "download failed: %s\n", package.error().message.c_str());
    return 1;
  }
  // Verification runs over the buffer just downloaded, against the version and the file name taken
  // from the record.
  auto verified = tavrin::update::verify_signature(
      *package, record.signature, pubkey, record.version.to_string(),
      tavrin::update::download_file_name(record.download_url), false);
  const auto end = std::chrono::steady_clock::now();
  if (!verified) {
    std::fprintf(stderr, "verification failed: %s\n", verified.error().message.c_str());
    return 1;
  }
  const double size_mib = static_cast<double>(package->size()) / (1024.0 * 1024.0);
  // VmHWM is the process's peak resident memory so far; a missing field gives -1, which prints
  // near zero.
  const double peak_mib = static_cast<double>(status_kib("VmHWM")) / 1024.0;
  const double baseline_mib = static_cast<double>(baseline_kib) / 1024.0;
  std::printf("package          %10.1f MiB\n", size_mib);
  std::printf("download         %10.3f s\n",
              std::chrono::duration<double>(downloaded - start).count());
  std::printf("verify           %10.3f s\n",
              std::chrono::duration<double>(end - downloaded).count());
  std::printf("rss before       %10.1f MiB\n", baseline_mib);
  std::printf("peak rss         %10.1f MiB\n", peak_mib);
  // Subtracting the package size leaves what the download and the verification used beyond the
  // buffer itself.
  std::printf("peak - package   %10.1f MiB (goal: <= 16)\n", peak_mib - size_mib);
  return 0;
}
