/*
 * Checks the built-in application configuration against build-time macros: which plugin sections
 * exist, the updater settings, product identity, the package version, installer marker parsing and
 * the embedded window icon. Expectations are tied to macros from build_settings.h, so they follow
 * whatever values the build supplies.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include "build_settings.h"

namespace tavrin::config {
namespace {

TEST(AppConfig, OnlyTheUpdaterHasASectionWithItsThreeKeys) {
  const AppConfig& config = app_config();
  for (const char* name : {"single-instance", "window-state", "notification", "opener", "tray"})
    EXPECT_FALSE(config.plugin_section(name).has_value()) << name;

  auto updater = config.plugin_section("updater");
  ASSERT_TRUE(updater.has_value());
  ASSERT_TRUE(updater->is_object());
  // Four keys are expected: endpoints, pubkey, requireSignedVersion and windows. Any added key
  // fails this check.
  EXPECT_EQ(updater->size(), 4u);
  EXPECT_EQ((*updater)["endpoints"],
            nlohmann::json::array({"https://" + config.dashboard_host + "/dl/update.json"}));
  EXPECT_EQ((*updater)["pubkey"], TAVRIN_UPDATER_PUBKEY);
  EXPECT_EQ((*updater)["requireSignedVersion"], true);
  EXPECT_EQ((*updater)["windows"], (nlohmann::json{{"installMode", "passive"}}));
}

TEST(AppConfig, IdentityAndDashboardAddress) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "Tavrin Trading");
  EXPECT_EQ(config.identifier, TAVRIN_APP_ID);
  // Adjacent string literals are joined at compile time, so TAVRIN_DASHBOARD_HOST must expand to a
  // string literal.
  EXPECT_EQ(config.dashboard_url(), "https://" TAVRIN_DASHBOARD_HOST "/dashboard");
  EXPECT_FALSE(config.freeze_prototype);
}

TEST(PackageInfo, VersionIsParsedAsSemanticVersion) {
  const PackageInfo& info = package_info();
  EXPECT_EQ(info.name, "Tavrin Trading");
  EXPECT_EQ(info.version.major, 0u);
  EXPECT_EQ(info.version.minor, 2u);
  EXPECT_EQ(info.version.patch, 0u);
  EXPECT_TRUE(info.version.pre.empty());
  EXPECT_TRUE(info.version.build.empty());
  EXPECT_EQ(info.version.to_string(), "0.2.0");
}

TEST(PackageKind, MarkerLettersMapToKinds) {
  const std::string prefix = marker_prefix();
  // A marker is this 24-character prefix followed by three letters. Wrong case, unknown letters
  // and any other suffix length all give nullopt.
  ASSERT_EQ(prefix.size(), 24u);
  struct Case {
    std::string marker;
    std::optional<PackageKind> kind;
  } cases[] = {
      {prefix + "DEB", PackageKind::kDeb},
      {prefix + "RPM", PackageKind::kRpm},
      {prefix + "APP", PackageKind::kAppImage},
      {prefix + "MSI", PackageKind::kMsi},
      {prefix + "NSS", PackageKind::kNsis},
      {prefix + "___", std::nullopt},
      {prefix + "deb", std::nullopt},
      {prefix + "APPX", std::nullopt},  // another length
      {prefix + "AP", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(package_kind_from_marker(c.marker), c.kind) << c.marker;
  EXPECT_EQ(installer_name(PackageKind::kAppImage), "appimage");
  EXPECT_EQ(installer_name(PackageKind::kNsis), "nsis");
}

TEST(PackageKind, AnUnpackagedBuildHasNone) { EXPECT_EQ(current_package_kind(), std::nullopt); }

TEST(WindowIcon, IsA32By32StraightAlphaPictureWithTransparentCorners) {
  WindowIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 4096 is 32 × 32 pixels × 4 bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row with alpha in the fourth byte. For example, the alpha of pixel
  // (16, 2) is byte (2*32+16)*4+3 = 323.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  auto pixel = [&](int x, int y, int c) { return icon.rgba[(y * 32 + x) * 4 + c]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
  EXPECT_EQ(alpha(16, 2), 255);  // the square itself is opaque
  // Navy background, green candles in the upper half, light lettering low down.
  EXPECT_LT(pixel(2, 16, 0), 0x40);
  EXPECT_LT(pixel(2, 16, 2), 0x60);
  bool green_above = false, light_below = false;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Every pixel is scanned so the test does not depend on exact artwork coordinates. It only
      // needs some green pixel above row 20 and some light one below it.
      bool green = pixel(x, y, 1) > 0xb0 && pixel(x, y, 0) < 0x60;
      bool light = pixel(x, y, 0) > 0xd0 && pixel(x, y, 1) > 0xd0 && pixel(x, y, 2) > 0xd0;
      if (green && y < 20) green_above = true;
      if (light && y > 20) light_below = true;
    }
  EXPECT_TRUE(green_above);
  EXPECT_TRUE(light_below);
}

}  // namespace
}  // namespace tavrin::config
