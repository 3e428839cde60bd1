/*
 * Tests how the rendering path is chosen from facts about the machine, and how those facts are
 * read from device folders and the environment. choose_rendering_path is checked against a table
 * of RenderingFacts. The RenderingProbe fixture builds a device and sysfs tree in a temporary
 * folder and clears the three environment variables that read_rendering_facts consults. It
 * restores them afterwards, so the probe tests see only what each one sets.
 */
#include "src/rendering_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrin::app {
namespace {

// One table row: a label printed on failure, the facts fed in, and the path expected.
struct Case {
  const char* name;
  RenderingFacts facts;
  RenderingPath expected;
};

TEST(RenderingPath, FollowsTheOverrideThenTheMachine) {
  using enum RenderingPath;
  // The rows fix the precedence. A forced "cpu" or "gpu", in any letter case, overrides
  // everything. Otherwise a software GL request gives kCpu. Otherwise any render node whose driver
  // is not vgem or vkms gives kEngineDefault, and that includes one with an empty, unknown driver;
  // no such node gives kCpu. Unknown or empty forced values are treated as if unset.
  const Case cases[] = {
      {"no render node", {}, kCpu},
      {"a GPU", {.render_node_drivers = {"i915"}}, kEngineDefault},
      {"driver unknown", {.render_node_drivers = {""}}, kEngineDefault},
      {"only a virtual node", {.render_node_drivers = {"vgem"}}, kCpu},
      {"virtual node beside a GPU", {.render_node_drivers = {"vkms", "amdgpu"}}, kEngineDefault},
      {"software GL asked for", {.render_node_drivers = {"i915"}, .software_gl_requested = true}, kCpu},
      {"forced cpu over a GPU", {.forced = "cpu", .render_node_drivers = {"i915"}}, kCpu},
      {"forced GPU without one", {.forced = "GPU"}, kEngineDefault},
      {"forced gpu over software GL", {.forced = "gpu", .software_gl_requested = true}, kEngineDefault},
      {"unknown value ignored", {.forced = "fast", .render_node_drivers = {"i915"}}, kEngineDefault},
      {"empty value ignored", {.forced = ""}, kCpu},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_rendering_path(c.facts), c.expected) << c.name;
}

// A fake /dev/dri and /sys/class/drm in a temporary folder.
class RenderingProbe : public testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, hence the writable array. The pci0/drivers/i915 folder
  // is the directory that add_node's driver links point into. Each variable's current value is
  // saved before it is unset, so every test starts with none of them and TearDown can put them
  // back.
  void SetUp() override {
    char pattern[] = "/tmp/rendering-probe-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "dev/dri");
    std::filesystem::create_directories(root_ / "sys/devices/pci0/drivers/i915");
    std::filesystem::create_directories(root_ / "sys/class/drm");
    for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "TAVRIN_RENDERING"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  // All three are unset before the saved ones are restored, so a variable that a test set, but
  // that was absent at SetUp, ends up unset again.
  void TearDown() override {
    std::filesystem::remove_all(root_);
    for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "TAVRIN_RENDERING"})
      unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  // Writes a one-byte file for the device node, plus a sysfs entry node/device. With a driver,
  // device/driver becomes a symlink to that driver's folder, and the tests expect the driver's
  // name back from the probe. nullptr leaves the link out, giving a node whose driver is reported
  // as an empty string.
  void add_node(const std::string& node, const char* driver) {
    std::ofstream(root_ / "dev/dri" / node).put('\0');
    auto device = root_ / "sys/class/drm" / node / "device";
    std::filesystem::create_directories(device);
    if (driver != nullptr)
      std::filesystem::create_directory_symlink(root_ / "sys/devices/pci0/drivers" / driver,
                                                device / "driver");
  }
  // Probes the temporary tree; the environment variables are read as well, as the override test
  // shows.
  RenderingFacts read() {
    return read_rendering_facts((root_ / "dev/dri").c_str(), (root_ / "sys/class/drm").c_str());
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(RenderingProbe, FindsRenderNodesAndTheirDrivers) {
  // card0 is skipped even though it has a driver link, so only renderD names count as render
  // nodes.
  add_node("card0", "i915");  // a display node, not a render node
  EXPECT_TRUE(read().render_node_drivers.empty());
  add_node("renderD128", "i915");
  add_node("renderD129", nullptr);
  auto drivers = read().render_node_drivers;
  // Sorted because directory iteration order is unspecified; the node without a link contributes
  // the empty string.
  std::ranges::sort(drivers);
  EXPECT_EQ(drivers, (std::vector<std::string>{"", "i915"}));
}

TEST_F(RenderingProbe, MissingFolderMeansNoGpu) {
  // A folder that does not exist yields no drivers rather than an error, and the chooser maps that
  // to kCpu.
  auto facts = read_rendering_facts((root_ / "absent").c_str(), (root_ / "absent").c_str());
  EXPECT_TRUE(facts.render_node_drivers.empty());
  EXPECT_EQ(choose_rendering_path(facts), RenderingPath::kCpu);
}

// LIBGL_ALWAYS_SOFTWARE set to "0" is not taken as a request, while "true" is. GALLIUM_DRIVER
// counts for llvmpipe but not for iris. The unset in between keeps the GALLIUM_DRIVER checks
// separate from the earlier variable.
TEST_F(RenderingProbe, ReadsTheOverrideAndMesasSoftwareSwitches) {
  EXPECT_FALSE(read().software_gl_requested);
  EXPECT_FALSE(read().forced.has_value());
  setenv("TAVRIN_RENDERING", "gpu", 1);
  EXPECT_EQ(read().forced, "gpu");
  setenv("LIBGL_ALWAYS_SOFTWARE", "0", 1);
  EXPECT_FALSE(read().software_gl_requested);
  setenv("LIBGL_ALWAYS_SOFTWARE", "true", 1);
  EXPECT_TRUE(read().software_gl_requested);
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  EXPECT_TRUE(read().software_gl_requested);
  setenv("GALLIUM_DRIVER", "iris", 1);
  EXPECT_FALSE(read().software_gl_requested);
}

}  // namespace
}  // namespace tavrin::app
