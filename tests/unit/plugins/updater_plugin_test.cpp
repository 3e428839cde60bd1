/*
 * Checks that initializing the updater plugin validates the "updater" section of the app
 * configuration. An http endpoint is refused, and so is a missing section. The shipped
 * configuration passes.
 */
#include "plugins/updater_plugin.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "shell/app.h"

namespace tavrin::update {
namespace {

constexpr const char* kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

TEST(UpdaterPlugin, InitializeChecksTheUpdaterSectionOfTheConfiguration) {
  config::AppConfig bad = config::app_config();
  bad.plugin_sections["updater"] = {{"pubkey", "k"}, {"endpoints", {"http://h.test/u.json"}}};
  shell::App bad_app(bad, config::package_info(), config::AllowList{}, "key");
  UpdaterPlugin plugin;
  EXPECT_EQ(plugin.name(), "updater");
  auto status = plugin.initialize(bad_app);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, kInsecure);

  config::AppConfig none = config::app_config();
  // With no section at all, the first required field reported is the public key.
  none.plugin_sections.erase("updater");
  shell::App none_app(none, config::package_info(), config::AllowList{}, "key");
  status = plugin.initialize(none_app);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "missing field `pubkey`");

  // The same plugin object is initialized a third time, showing that the earlier failures do not
  // block a later success.
  shell::App shipped(config::app_config(), config::package_info(), {}, "key");
  EXPECT_TRUE(plugin.initialize(shipped).has_value());
}

}  // namespace
}  // namespace tavrin::update
