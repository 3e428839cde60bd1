#include "src/rendering_path.h"

#include <algorithm>

#include "base/ascii.h"

namespace tavrin::app {

namespace {

// Kernel drivers that make a render node without any rendering hardware.
bool is_software_only_driver(std::string_view driver) {
  return driver == "vgem" || driver == "vkms";
}

}  // namespace

RenderingPath choose_rendering_path(const RenderingFacts& facts) {
  if (facts.forced) {
    std::string forced = ascii::lowercase(*facts.forced);
    if (forced == "cpu") return RenderingPath::kCpu;
    if (forced == "gpu") return RenderingPath::kEngineDefault;
  }
  if (facts.software_gl_requested) return RenderingPath::kCpu;
  // A node whose driver cannot be read counts as hardware: the engine's
  // default works everywhere, the CPU path is only the cheaper one.
  bool hardware = std::ranges::any_of(facts.render_node_drivers, [](const std::string& driver) {
    return !is_software_only_driver(driver);
  });
  return hardware ? RenderingPath::kEngineDefault : RenderingPath::kCpu;
}

}  // namespace tavrin::app
