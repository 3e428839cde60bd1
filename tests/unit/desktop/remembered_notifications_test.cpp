/*
 * Tests the capped table of remembered notifications. Entries are keyed by a numeric id and may
 * carry a page id. The oldest entries drop out once the cap is passed, and remembering an id again
 * renews it. Entries can be removed one at a time by id, or all together by page id.
 */
#include "desktop/remembered_notifications.h"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

RememberedNotification entry(std::optional<std::int32_t> page_id, const char* title) {
  return RememberedNotification{page_id, {{"title", title}}, true, {}};
}

TEST(RememberedNotificationsTest, OldestIsForgottenPastTheCap) {
  RememberedNotifications table(3);
  // With a cap of 3, ids 1 to 5 go in, and ids 1 and 2 fall out as 4 and 5 arrive.
  for (std::uint32_t id = 1; id <= 5; ++id) table.remember(id, entry(std::nullopt, "n"));
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.find(1) || table.find(2));
  EXPECT_TRUE(table.find(3) && table.find(4) && table.find(5));

  // Remembering an id again renews it: it is then the youngest.
  table.remember(3, entry(std::nullopt, "again"));
  // After 3 is renewed the age order is 4, 5, 3, so adding 6 drops 4 rather than 3.
  table.remember(6, entry(std::nullopt, "n"));
  EXPECT_FALSE(table.find(4));
  ASSERT_TRUE(table.find(3));
  EXPECT_EQ(table.find(3)->options["title"], "again");
}

TEST(RememberedNotificationsTest, ForgetAndCloseByPageId) {
  RememberedNotifications table;
  table.remember(10, entry(2, "two"));
  table.remember(11, entry(1, "one"));
  table.remember(12, entry(2, "two again"));
  table.remember(13, entry(std::nullopt, "no id"));

  // Ids 10 and 12 carry page id 2 and come back in the order they were remembered; taking them
  // removes them, so a second take returns nothing.
  EXPECT_EQ(table.take_by_page_id(2), (std::vector<std::uint32_t>{10, 12}));
  EXPECT_TRUE(table.take_by_page_id(2).empty());
  EXPECT_FALSE(table.find(10));

  table.forget(11);
  table.forget(999);  // unknown: nothing happens
  EXPECT_FALSE(table.find(11));
  EXPECT_EQ(table.size(), 1u);

  // Forgotten entries leave no trace in the age order either.
  RememberedNotifications small(2);
  small.remember(1, entry(1, "a"));
  // Had forget left id 1 in the age order, the cap of 2 would push out 2 when 3 arrived.
  small.forget(1);
  small.remember(2, entry(2, "b"));
  small.remember(3, entry(3, "c"));
  EXPECT_TRUE(small.find(2) && small.find(3));

  table.clear();
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace tavrin::desktop
