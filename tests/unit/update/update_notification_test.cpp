/*
 * Checks the notification text: the body embeds the full version string, including pre-release and
 * build parts, and the title is fixed.
 */
#include "update/update_notification.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

TEST(UpdateNotificationTest, BodyNamesTheVersionBeforeTheEllipsis) {
  struct Case {
    const char* version;
    const char* body;
  };
  const Case cases[] = {
      {"2.3.0", "Đang cập nhật lên bản 2.3.0…"},
      {"10.0.1-rc.1+build.7", "Đang cập nhật lên bản 10.0.1-rc.1+build.7…"},
  };
  for (const Case& c : cases) {
    auto version = semver::parse(c.version);
    ASSERT_TRUE(version.has_value()) << c.version;
    EXPECT_EQ(update_notification_body(*version), c.body);
  }
  EXPECT_EQ(kUpdateNotificationTitle, "Tavrin Trading");
}

}  // namespace
}  // namespace tavrin::update
