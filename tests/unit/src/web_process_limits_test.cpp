/*
 * Checks how two settings are read: the sandbox stays on unless one of a few "off" words is given,
 * and the memory limit takes only a plain whole number of at least 128, otherwise the default.
 */
#include "src/web_process_limits.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

TEST(WebProcessLimits, SandboxIsOnUnlessTurnedOff) {
  // Both "off" and "OFF" turn it off; unset, empty, "on", "1" or a near miss such as "of" leave it
  // on.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, true}, {"off", false}, {"OFF", false}, {"0", false}, {"no", false},
      {"false", false},     {"on", true},   {"1", true},    {"", true},   {"of", true},
  };
  for (const auto& [setting, wanted] : cases)
    EXPECT_EQ(sandbox_wanted(setting), wanted) << setting.value_or("(unset)");
}

TEST(WebProcessLimits, MemoryLimitTakesWholeMebibytesAboveTheFloor) {
  // 128 is the lowest value kept. 127, zero, a sign, a unit, a leading space, a fraction or a
  // number too large for unsigned each give the default.
  const std::pair<std::optional<std::string_view>, unsigned> cases[] = {
      {std::nullopt, kDefaultMemoryLimitMib},
      {"4096", 4096},
      {"128", 128},
      {"127", kDefaultMemoryLimitMib},  // would end a freshly loaded dashboard
      {"0", kDefaultMemoryLimitMib},
      {"", kDefaultMemoryLimitMib},
      {"-512", kDefaultMemoryLimitMib},
      {"512MiB", kDefaultMemoryLimitMib},
      {" 512", kDefaultMemoryLimitMib},
      {"1.5", kDefaultMemoryLimitMib},
      {"99999999999999999999", kDefaultMemoryLimitMib},
  };
  for (const auto& [setting, limit] : cases)
    EXPECT_EQ(memory_limit_mib(setting), limit) << setting.value_or("(unset)");
}

}  // namespace
}  // namespace tavrin::app
