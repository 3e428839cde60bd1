// Runs the helper programs of a package install (pkexec, password dialogs,
// sudo) and waits for them. An interface, so the install's order of
// attempts can be tested without running any of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavrin::update {

// How a program ended, as waitpid reports it.
struct ProgramExit {
  int wait_status = 0;

  static ProgramExit with_code(int code) { return ProgramExit{(code & 0xff) << 8}; }
  bool succeeded() const;
};

struct CapturedOutput {
  ProgramExit exit;
  std::string out;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;

  // argv[0] is looked up on PATH. An error means the program could not be
  // started (or waited for); its text is the operating system's.

  // Standard streams inherited from the application.
  virtual Result<ProgramExit> run(const std::vector<std::string>& argv) = 0;
  // Standard output collected; standard input empty; standard error inherited.
  virtual Result<CapturedOutput> run_capturing(const std::vector<std::string>& argv) = 0;
  // `input` written to standard input, which is then closed; standard output
  // and standard error go nowhere, so no amount of output can stall it.
  virtual Result<ProgramExit> run_feeding(const std::vector<std::string>& argv,
                                          std::string_view input) = 0;
};

// Real processes: posix_spawn, no shell, no descriptors beyond the three
// standard ones, default signal dispositions; only our own child is reaped.
class SpawningRunner final : public ProgramRunner {
 public:
  Result<ProgramExit> run(const std::vector<std::string>& argv) override;
  Result<CapturedOutput> run_capturing(const std::vector<std::string>& argv) override;
  Result<ProgramExit> run_feeding(const std::vector<std::string>& argv,
                                  std::string_view input) override;
};

// Starts `path` with `argv` and the inherited environment and streams, and
// does not wait for it. Used by the restart.
Status start_detached(const std::string& path, const std::vector<std::string>& argv);

}  // namespace tavrin::update
