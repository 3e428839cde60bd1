/*
 * Creates the main window from the app configuration: the dashboard address is parsed, the web
 * data directory made, and the window built with its size limits, page script, rendering path,
 * web-process limits and navigation handler. The created window then gets the plain-http rules,
 * crash and load recovery, and download handling. A bad address or a directory that cannot be made
 * returns an error before any window exists.
 */
#include "src/main_window.h"

#include <cerrno>
#include <cstring>

#include <glib.h>
#include <glib/gstdio.h>

#include "assets/page_integration.h"
#include "base/url.h"
#include "base/xdg_dirs.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/downloads.h"
#include "src/load_recovery.h"
#include "src/navigation_policy.h"
#include "src/rendering_path.h"
#include "src/web_process_limits.h"
#include "src/web_process_recovery.h"

namespace tavrin::app {

// With no user data directory there is no data directory either, and the window is then created
// without one.
std::optional<std::string> web_data_directory(const std::string& identifier) {
  auto base = xdg::user_data_directory();
  if (!base) return std::nullopt;
  return *base + "/" + identifier;
}

Result<shell::Window*> create_main_window(shell::App& app) {
  const config::AppConfig& config = app.config();
  auto start_url = url::Url::parse(config.dashboard_url());
  if (!start_url) return fail("invalid start URL: " + start_url.error().message);

  auto data_directory = web_data_directory(config.identifier);
  // The mode 0777 is narrowed by the process umask; errno is saved at once, before anything else
  // can overwrite it.
  if (data_directory && g_mkdir_with_parents(data_directory->c_str(), 0777) != 0) {
    int code = errno;
    return fail("failed to create the data directory " + *data_directory + ": " +
                std::strerror(code));
  }

  shell::WindowOptions options{
      .label = std::string(config::kMainWindowLabel),
      .url = start_url->href(),
      .title = config.product_name,
      .width = kMainWidth,
      .height = kMainHeight,
      .min_width = kMainMinWidth,
      .min_height = kMainMinHeight,
      .page_script = assets::page_integration_script(config.dashboard_host),
      .data_directory = data_directory,
      .cpu_rendering = choose_rendering_path(read_rendering_facts()) == RenderingPath::kCpu,
      .web_process = {.use_sandbox = use_web_sandbox, .memory_limit_mib = web_memory_limit_mib()},
      .navigation_handler = [](shell::Window& window, std::string_view uri, bool user_gesture) {
        return navigation::handle_navigation(window, uri, user_gesture);
      },
  };
  shell::Window* window = TAVRIN_TRY(shell::Window::create(app, std::move(options)));
  // Without a data directory nothing can hold them: plain http of the
  // dashboard host then stays blocked.
  if (data_directory) navigation::install_plain_http_rules(*window, *data_directory + "/content-rules");
  // Gets the normalised start address rather than the configuration's raw text.
  recover_crashed_web_process(*window, start_url->href());
  handle_downloads(*window);
  recover_failed_loads(*window);
  return window;
}

}  // namespace tavrin::app
