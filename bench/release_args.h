// The release that the update benchmarks download: URL SIG_FILE PUB_FILE
// VERSION from the command line, as the update check would hand it over.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_files.h"
#include "update/updater.h"

namespace bench {

struct Release {
  tavrin::update::UpdateRecord record;
  std::string pubkey;  // Base64 of the public-key file, as configured
};

// argv[1..4]; exits with status 2 on a bad URL or version.
inline Release release_from_args(char** argv) {
  auto url = tavrin::url::Url::parse(argv[1]);
  auto version = tavrin::semver::parse_without_v(argv[4]);
  if (!url || !version) {
    std::fprintf(stderr, "bad URL or version\n");
    std::exit(2);
  }
  Release release;
  release.record.download_url = *url;
  release.record.version = *version;
  release.record.current_version = tavrin::semver::parse("0.2.0").value();
  release.record.signature = to_base64(read_file(argv[2]));
  release.pubkey = to_base64(read_file(argv[3]));
  return release;
}

}  // namespace bench
