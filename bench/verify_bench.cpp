// Times verify_signature on a package held in memory, as the updater holds it.
// Usage: verify_bench PACKAGE SIG_FILE PUB_FILE VERSION RUNS
// Prints the median wall time of RUNS verifications, in seconds.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "update/minisign.h"

namespace {

using bench::read_file;
using bench::to_base64;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PACKAGE SIG_FILE PUB_FILE VERSION RUNS\n", argv[0]);
    return 2;
  }
  const std::string package = read_file(argv[1]);
  const std::string signature = to_base64(read_file(argv[2]));
  const std::string pubkey = to_base64(read_file(argv[3]));
  const int runs = std::max(1, std::atoi(argv[5]));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()),
                                            package.size());

  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto status = tavrin::update::verify_signature(bytes, signature, pubkey, argv[4], std::filesystem::path(argv[1]).filename().string(), true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!status) {
      std::fprintf(stderr, "verification failed: %s\n", status.error().message.c_str());
      return 1;
    }
    seconds.push_back(took.count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.4f\n", seconds[seconds.size() / 2]);
  return 0;
}
