// Reads the facts for choose_rendering_path() from the running system.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "src/rendering_path.h"

namespace tavrin::app {

namespace {

// The driver of a DRM node: the last component of .../<node>/device/driver.
std::string node_driver(const char* sys_class_drm, const char* node) {
  std::string link = std::string(sys_class_drm) + "/" + node + "/device/driver";
  char target[256];
  // readlink does not terminate the target, so the returned length bounds the copy; an error or an
  // empty target gives "", which choose_rendering_path counts as hardware.
  ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
  if (size <= 0) return {};
  std::string path(target, static_cast<std::size_t>(size));
  // A target without '/' makes rfind return npos, and npos + 1 wraps to 0, so the whole target is
  // returned.
  return path.substr(path.rfind('/') + 1);
}

// Mesa's reading of a boolean variable.
bool mesa_true(const char* value) {
  if (value == nullptr) return false;
  std::string text(value);
  // Only these exact lowercase spellings count as true, so "TRUE" and "0" both read as false.
  return text == "1" || text == "true" || text == "y" || text == "yes";
}

bool software_gallium(const char* value) {
  if (value == nullptr) return false;
  std::string text(value);
  return text == "llvmpipe" || text == "softpipe" || text == "swrast";
}

}  // namespace

RenderingFacts read_rendering_facts(const char* dev_dri, const char* sys_class_drm) {
  RenderingFacts facts;
  if (const char* forced = std::getenv(std::string(kRenderingVariable).c_str())) facts.forced = forced;
  facts.software_gl_requested =
      mesa_true(std::getenv("LIBGL_ALWAYS_SOFTWARE")) || software_gallium(std::getenv("GALLIUM_DRIVER"));

  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dev_dri), closedir);
  // Without the directory the driver list stays empty, which leads to the CPU path unless forced.
  if (!dir) return facts;
  while (const dirent* entry = readdir(dir.get())) {
    // Only renderD* nodes are listed; card* nodes are skipped, and entries come in readdir order.
    if (std::strncmp(entry->d_name, "renderD", 7) == 0)
      facts.render_node_drivers.push_back(node_driver(sys_class_drm, entry->d_name));
  }
  return facts;
}

}  // namespace tavrin::app
