/*
 * Checks the update-timing rules: how an interval variable can change the check interval, what to
 * do with an update that was found, and which package builds leave updating to the package
 * manager.
 */
#include "update/update_timing.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateTiming, TheIntervalVariableOnlyShortensTheInterval) {
  // Only a plain positive decimal of at most 21600 seconds (6h) takes effect. Unset, empty, zero,
  // negative, suffixed, space-prefixed and overflowing values, and anything above 21600 such as
  // 21601, all fall back to 6h.
  const std::pair<std::optional<std::string_view>, std::chrono::seconds> cases[] = {
      {std::nullopt, 6h}, {"", 6h},       {"5", 5s},       {"21600", 6h}, {"21601", 6h},
      {"0", 6h},          {"-5", 6h},     {"5s", 6h},      {" 5", 6h},    {"99999999999999999999", 6h},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(check_interval(value), expected) << value.value_or("(unset)");
}

TEST(UpdateTiming, OnlyAnUpdateFoundBeforeTheTraderStartedRestartsByItself) {
  struct Case {
    CheckReason reason;
    std::chrono::seconds since_start;
    FoundUpdateAction expected;
  };
  // For kStart the cut lies between 59s and 60s. kNetworkBack installs at 20s and offers at 600s.
  // kPeriodic always offers, even at 5s.
  const Case cases[] = {
      {CheckReason::kStart, 3s, FoundUpdateAction::kInstallAndRestart},
      {CheckReason::kStart, 59s, FoundUpdateAction::kInstallAndRestart},
      {CheckReason::kStart, 60s, FoundUpdateAction::kOfferRestart},
      {CheckReason::kNetworkBack, 20s, FoundUpdateAction::kInstallAndRestart},
      {CheckReason::kNetworkBack, 600s, FoundUpdateAction::kOfferRestart},
      {CheckReason::kPeriodic, 5s, FoundUpdateAction::kOfferRestart},
      {CheckReason::kPeriodic, 7h, FoundUpdateAction::kOfferRestart},
  };
  for (const Case& c : cases)
    EXPECT_EQ(action_for_found_update(c.reason, c.since_start), c.expected)
        << static_cast<int>(c.reason) << " " << c.since_start.count();
}

TEST(UpdateTiming, OnlyARepositoryBuildOfADebOrRpmLeavesUpdatesToThePackageManager) {
  using config::PackageKind;
  // With the second argument false every kind, including an unknown one, updates itself. With it
  // true, only deb and rpm stop. Comparing an empty optional with kDeb yields false.
  for (std::optional<PackageKind> kind : {std::optional<PackageKind>{}, std::optional{PackageKind::kAppImage},
                                          std::optional{PackageKind::kDeb}, std::optional{PackageKind::kRpm}}) {
    EXPECT_TRUE(updates_itself(kind, false));
    bool package = kind == PackageKind::kDeb || kind == PackageKind::kRpm;
    EXPECT_EQ(updates_itself(kind, true), !package);
  }
}

}  // namespace
}  // namespace tavrin::update
