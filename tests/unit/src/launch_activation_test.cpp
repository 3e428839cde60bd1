#include "src/launch_activation.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrin::app {
namespace {

TEST(LaunchActivation, OnlyPlainBoundedIdsAreUsable) {
  EXPECT_EQ(usable_activation_id("gnome-shell/Firefox/1234-0-host_TIME5678"),
            "gnome-shell/Firefox/1234-0-host_TIME5678");
  EXPECT_EQ(usable_activation_id("tiếng-việt_TIME1"), "tiếng-việt_TIME1");
  std::string longest(kMaxActivationIdLength, 'x');
  EXPECT_EQ(usable_activation_id(longest.c_str()), longest);
  std::string too_long(kMaxActivationIdLength + 1, 'x');
  for (const char* bad : {static_cast<const char*>(nullptr), "", "a\nb", "a\x1b[31m", "a\x7f",
                          "bad\xFFutf8", too_long.c_str()})
    EXPECT_EQ(usable_activation_id(bad), std::nullopt) << (bad ? bad : "(unset)");
}

TEST(LaunchActivation, EachDisplayTakesItsOwnKindOfIdFirst) {
  const LaunchActivation both{"x11-id", "wayland-token"};
  const LaunchActivation only_x11{"x11-id", std::nullopt};
  const LaunchActivation only_wayland{std::nullopt, "wayland-token"};
  struct Case {
    LaunchActivation activation;
    DisplayKind display;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {both, DisplayKind::kX11, "x11-id"},
      {both, DisplayKind::kWayland, "wayland-token"},
      // Launchers that know one variable: the id is used on either display.
      {only_x11, DisplayKind::kWayland, "x11-id"},
      {only_wayland, DisplayKind::kX11, "wayland-token"},
      {both, DisplayKind::kOther, std::nullopt},
      {{}, DisplayKind::kWayland, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(activation_id_for(c.activation, c.display), c.want)
        << static_cast<int>(c.display) << " " << c.activation.startup_id.value_or("-") << " "
        << c.activation.activation_token.value_or("-");
}

TEST(LaunchActivation, TakingReadsBothAndLeavesNoTokenForLaterChildren) {
  setenv(kStartupIdVariable, "launcher_TIME7", 1);
  setenv(kActivationTokenVariable, "token-9", 1);
  EXPECT_EQ(take_launch_activation(), (LaunchActivation{"launcher_TIME7", "token-9"}));
  EXPECT_EQ(std::getenv(kActivationTokenVariable), nullptr);
  // GTK takes DESKTOP_STARTUP_ID itself when it opens the display, and
  // completes that sequence for the first window.
  EXPECT_STREQ(std::getenv(kStartupIdVariable), "launcher_TIME7");
  unsetenv(kStartupIdVariable);
  EXPECT_EQ(take_launch_activation(), LaunchActivation{});
}

}  // namespace
}  // namespace tavrin::app
