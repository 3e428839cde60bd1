// Which rendering path the web view takes: WebKit's default (GPU compositing)
// or its CPU path, chosen once at start from what the machine offers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::app {

// Forces the choice: "cpu" or "gpu" (any other value is ignored).
inline constexpr std::string_view kRenderingVariable = "TAVRIN_RENDERING";

enum class RenderingPath {
  kEngineDefault,  // WebKit's own policy: GPU compositing when it wants it
  kCpu,            // hardware-acceleration policy "never"
};

struct RenderingFacts {
  std::optional<std::string> forced{};  // the value of kRenderingVariable, if set
  // Kernel driver of each GPU render node (/dev/dri/renderD*); "" when unknown.
  std::vector<std::string> render_node_drivers{};
  // Mesa asked to rasterise in software (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER).
  bool software_gl_requested = false;
};

// Without a render node that a real GPU driver serves, WebKit's compositor
// runs on a software rasteriser (llvmpipe) and costs several times the CPU
// of its plain CPU path, so the CPU path is taken.
RenderingPath choose_rendering_path(const RenderingFacts& facts);

// Reads the facts from the environment and from `dev_dri` (render nodes) and
// `sys_class_drm` (their drivers); a handful of system calls, no GL.
RenderingFacts read_rendering_facts(const char* dev_dri = "/dev/dri",
                                    const char* sys_class_drm = "/sys/class/drm");

}  // namespace tavrin::app
