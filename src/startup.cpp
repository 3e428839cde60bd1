#include "src/startup.h"

#include <sys/random.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "base/gobject_ptr.h"
#include "config/app_config.h"
#include "plugins/notification_plugin.h"
#include "plugins/opener_plugin.h"
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/window.h"
#include "src/command_line.h"
#include "src/launch_activation.h"
#include "src/main_window.h"
#include "src/single_instance.h"
#include "src/update_schedule.h"
#include "src/window_activation.h"
#include "plugins/updater_plugin.h"
#include "plugins/window_state_plugin.h"
#include "update/update_task.h"

namespace tavrin::app {

namespace {

// 128 bits from the kernel's CSPRNG, as hex: the key that every page call
// must carry during this launch.
std::string make_channel_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) crash("no random bytes for the page channel key", __FILE_NAME__, __LINE__);
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 15]);
  }
  return key;
}

void set_default_window_icon() {
  config::WindowIcon icon = config::default_window_icon();
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_default_icon(pixbuf.get());
}

Status setup(shell::App& app, const std::vector<std::string>& args) {
  shell::Window* window = TAVRIN_TRY(create_main_window(app));
  open_deep_links(app, args);
  auto updater = std::make_unique<update::UpdaterPlugin>();
  update::UpdaterPlugin& registered = *updater;  // owned by the application from here on
  TAVRIN_TRY(app.register_plugin(std::move(updater)));
  schedule_update_checks(*window, registered);
  return {};
}

}  // namespace

void crash(const std::string& message, const char* file, int line) {
  std::fprintf(stderr, "tavrin-trading: fatal error on thread 'main' at %s:%d:\n%s\n", file, line,
               message.c_str());
  std::fflush(stderr);
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

int run_application(std::vector<std::string> args) {
  std::signal(SIGPIPE, SIG_IGN);
  // Before GTK opens the display, which takes DESKTOP_STARTUP_ID away.
  LaunchActivation activation = take_launch_activation();

  auto built = shell::App::create(config::app_config(), config::package_info(), make_channel_key());
  if (!built) crash(std::string(kStartFailed) + ": " + built.error().message, __FILE_NAME__, __LINE__);
  shell::App& app = **built;
  report_ignored_arguments(args, app.config().dashboard_host);
  app.add_plugin(std::make_unique<SingleInstancePlugin>(
      args, activation,
      [](shell::AppHandle handle, const std::vector<std::string>& argv, const std::string&,
         const LaunchActivation& launch) {
        bring_main_window_forward(handle, launch);
        handle.post([argv](shell::App& running) { open_deep_links(running, argv); });
      }));
  app.add_plugin(std::make_unique<windowstate::WindowStatePlugin>());
  // A click on a notification brings the trader back to the window.
  app.add_plugin(std::make_unique<desktop::NotificationPlugin>(
      [](shell::App& running, const std::optional<std::string>& activation_token) {
        LaunchActivation activation;
        // The server's token is for whichever display we are on.
        activation.activation_token = activation.startup_id =
            usable_activation_id(activation_token ? activation_token->c_str() : nullptr);
        bring_main_window_forward(running.handle(), std::move(activation));
      }));
  app.add_plugin(std::make_unique<desktop::OpenerPlugin>());
  for (std::string_view member :
       {desktop::NotificationPlugin::page_api_member(), desktop::OpenerPlugin::page_api_member(),
        update::UpdaterPlugin::page_api_member(), windowstate::WindowStatePlugin::page_api_member()})
    app.add_page_api_member(member);

  if (auto status = app.init_toolkit(); !status)
    crash(std::string(kGtkInitFailed) + ": " + status.error().message, __FILE_NAME__, __LINE__);
  use_launch_activation_for_first_window(activation);
  set_default_window_icon();
  shell::install_builtin_groups(app);
  if (auto status = app.initialize_plugins(); !status)
    crash(std::string(kStartFailed) + ": " + status.error().message, __FILE_NAME__, __LINE__);

  auto setup_with_links = [&args](shell::App& running) { return setup(running, args); };
  app.run(setup_with_links, [](const Error& error) {
    crash(std::string(kSetupFailed) + kSetupHookError + error.message, __FILE_NAME__, __LINE__);
  });

  // Abandoned background work (an update download, say) must not race the
  // static destructors, so the process ends here.
  std::fflush(stdout);
  std::fflush(stderr);
  // After an installed update; the single-instance name is free by now, so
  // the new program becomes the running instance.
  if (app.restart_requested()) {
    if (auto started = update::start_new_version(); !started) {
      update::report_failure(started.error().message);
      std::_Exit(1);  // nothing runs in our place: not a success
    }
  }
  std::_Exit(0);
}

}  // namespace tavrin::app
