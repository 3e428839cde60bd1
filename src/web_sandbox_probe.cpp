// Reads the web process's limits for this launch and tries the sandbox tool
// the engine uses, so that a machine where it cannot start gets a working
// window without it instead of a blank one.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/gobject_ptr.h"
#include "src/web_process_limits.h"

namespace tavrin::app {

namespace {

// Where the engine looks for its helpers (fixed when it is built).
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

std::optional<std::string_view> variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The first line bubblewrap wrote, without its "bwrap: " prefix.
std::string first_line(const char* text) {
  std::string line = text != nullptr ? text : "";
  line = line.substr(0, line.find('\n'));
  if (line.starts_with("bwrap: ")) line.erase(0, 7);
  return line;
}

}  // namespace

std::optional<std::string> sandbox_start_failure() {
  // As root, the engine's set-up of the proxy for this bus leaves an empty
  // /.flatpak-info in the real root directory, after which every GTK and
  // GLib program on the machine takes itself for a Flatpak app.
  if (geteuid() == 0 && std::getenv("AT_SPI_BUS_ADDRESS") != nullptr)
    return std::string("running as root with an accessibility bus");
  // The engine gives the web process the Wayland socket at
  // $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY; a display named by a path of its own
  // stays outside the sandbox, and the web process could not start at all.
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && wayland[0] == '/')
    return std::string("the Wayland display is given as a path (") + wayland + ")";
  for (const char* helper : {kBubblewrap, kDbusProxy}) {
    if (!g_file_test(helper, G_FILE_TEST_IS_EXECUTABLE)) return std::string(helper) + " is missing";
  }
  // The namespaces the engine asks for: user (unless already privileged),
  // mount, PID, network, IPC, UTS and cgroup.
  const char* argv[] = {kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                        "--proc", "/proc", "--dev", "/dev", "true", nullptr};
  gchar* err_text = nullptr;
  gint status = 0;
  GErrorOut error;
  bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                          static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                          nullptr, nullptr, nullptr, &err_text, &status, error.out());
  GCharPtr err(err_text);
  if (!ran) return "cannot run " + std::string(kBubblewrap) + ": " + error.message();
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string reason = first_line(err.get());
    return "bubblewrap cannot make its namespaces here" + (reason.empty() ? "" : " (" + reason + ")");
  }
  return std::nullopt;
}

bool use_web_sandbox() {
  if (!sandbox_wanted(variable(kSandboxVariable))) return false;
  if (auto failure = sandbox_start_failure()) {
    std::fprintf(stderr, "%s\n", sandbox_unavailable_line(*failure).c_str());
    return false;
  }
  return true;
}

unsigned web_memory_limit_mib() { return memory_limit_mib(variable(kMemoryLimitVariable)); }

}  // namespace tavrin::app
