#include "shell/page_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrin::shell {
namespace {

struct Thing final : PageResource {
  int value = 0;
};

TEST(PageStateTest, DeliversToTheMatchingListenersOnly) {
  PageState page;
  std::uint64_t a = *page.add_listener("event", "tick", 11, true);
  std::uint64_t b = *page.add_listener("event", "tick", 22, true);
  page.add_listener("event", "other", 33, true);
  page.add_listener("notification", "tick", 44, false);
  EXPECT_NE(a, b);

  EXPECT_EQ(page.delivery_script("event", "tick", {{"n", 1}}),
            "window.__tavrinShell.runCallback(11, {\"event\":\"tick\",\"id\":" + std::to_string(a) +
                ",\"payload\":{\"n\":1}});\n"
                "window.__tavrinShell.runCallback(22, {\"event\":\"tick\",\"id\":" +
                std::to_string(b) + ",\"payload\":{\"n\":1}});\n");
  // Plugin listeners get the bare payload.
  EXPECT_EQ(page.delivery_script("notification", "tick", "x"),
            "window.__tavrinShell.runCallback(44, \"x\");\n");
  EXPECT_EQ(page.delivery_script("event", "none", nullptr), "");
}

TEST(PageStateTest, PayloadTextCannotBreakOutOfTheCall) {
  PageState page;
  page.add_listener("app", "e", 5, false);
  std::string script = page.delivery_script("app", "e", "\"); alert(1); (\"\n</script>");
  EXPECT_EQ(script,
            "window.__tavrinShell.runCallback(5, \"\\\"); alert(1); (\\\"\\n</script>\");\n");
}

TEST(PageStateTest, RemovesByIdOrHandlerWithinOwnerAndEvent) {
  PageState page;
  std::uint64_t id = *page.add_listener("event", "e", 1, true);
  page.add_listener("notification", "actionPerformed", 2, false);

  EXPECT_FALSE(page.remove_listener("event", "other", id));
  EXPECT_FALSE(page.remove_listener("app", "e", id));
  EXPECT_TRUE(page.remove_listener("event", "e", id));
  EXPECT_FALSE(page.remove_listener("event", "e", id));

  EXPECT_FALSE(page.remove_listener_by_handler("app", "actionPerformed", 2));
  EXPECT_TRUE(page.remove_listener_by_handler("notification", "actionPerformed", 2));
  EXPECT_TRUE(page.listeners().empty());
}

TEST(PageStateTest, ResourcesAndClear) {
  PageState page;
  auto thing = std::make_shared<Thing>();
  thing->value = 7;
  std::uint32_t rid = page.add_resource(thing);
  std::uint32_t other = page.add_resource(std::make_shared<Thing>());
  EXPECT_NE(rid, other);
  ASSERT_NE(page.resource(rid), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Thing>(page.resource(rid))->value, 7);
  EXPECT_TRUE(page.close_resource(rid));
  EXPECT_FALSE(page.close_resource(rid));
  EXPECT_EQ(page.resource(rid), nullptr);

  page.add_listener("event", "e", 1, true);
  page.clear();
  EXPECT_TRUE(page.listeners().empty());
  EXPECT_EQ(page.resource(other), nullptr);
  // Ids are not reused after a clear, so a late call for an old id misses.
  EXPECT_GT(page.add_resource(std::make_shared<Thing>()), other);
}

TEST(PageStateTest, CapsListeners) {
  PageState page;
  for (std::size_t i = 0; i < kMaxPageListeners; ++i)
    ASSERT_TRUE(page.add_listener("event", "e", i + 1, true)) << i;
  EXPECT_FALSE(page.add_listener("event", "e", 0, true));
  EXPECT_FALSE(page.add_listener("notification", "actionPerformed", 1, false));
  // Removing one makes room for one.
  ASSERT_TRUE(page.remove_listener_by_handler("event", "e", 1));
  EXPECT_TRUE(page.add_listener("notification", "actionPerformed", 1, false));
  page.clear();
  EXPECT_TRUE(page.add_listener("event", "e", 1, true));
}

TEST(PageStateTest, ReservationsHoldTheBudgetUntilTheyGo) {
  PageState page;
  auto budget = page.memory_budget();
  constexpr std::size_t kQuarter = kMaxPageResourceBytes / 4;
  std::vector<MemoryReservation> held;
  for (int i = 0; i < 4; ++i) {
    auto reservation = MemoryReservation::take(budget, kQuarter);
    ASSERT_TRUE(reservation) << i;
    held.push_back(std::move(*reservation));
  }
  EXPECT_FALSE(MemoryReservation::take(budget, 1));
  EXPECT_FALSE(MemoryReservation::take(budget, SIZE_MAX)) << "no wrap-around";
  held.pop_back();
  EXPECT_EQ(budget->used(), 3 * kQuarter);
  EXPECT_FALSE(MemoryReservation::take(budget, kQuarter + 1));
  EXPECT_TRUE(MemoryReservation::take(budget, kQuarter));
  // A new page starts with the whole budget, whatever the old one still holds.
  page.clear();
  EXPECT_NE(page.memory_budget(), budget);
  EXPECT_TRUE(MemoryReservation::take(page.memory_budget(), kMaxPageResourceBytes));
  held.clear();
  EXPECT_EQ(budget->used(), 0u);
}

}  // namespace
}  // namespace tavrin::shell
