/*
 * Tests user_data_directory against combinations of XDG_DATA_HOME and HOME, which ScopedEnv sets
 * for each case and restores afterwards.
 */
#include "base/xdg_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavrin::xdg {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because the pointer getenv returns may be invalidated
    // by the setenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // The name is not copied, so the pointer must outlive the object; the string literals passed
  // here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XdgDirsTest, DataDirectoryHonoursOnlyAnAbsoluteXdgDataHome) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
  };
  for (const Case& c : cases) {
    // Both guards are destroyed at the end of every iteration, so each row starts from the
    // original environment.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(user_data_directory(), std::optional<std::string>(c.expected))
        << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
  }
}

}  // namespace
}  // namespace tavrin::xdg
