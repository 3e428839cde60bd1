#include "plugins/opener_plugin.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/gobject_ptr.h"
#include "desktop/opener.h"
#include "plugin_scripts.h"
#include "shell/app.h"

namespace tavrin::desktop {

namespace {

// A startup id (X11) or activation token (Wayland) for a program that we
// are about to launch; "" without a display or when the compositor gives
// none. On X11 this also starts the launch feedback, which the launched
// program ends when its window appears.
std::string new_launch_token() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  auto context =
      GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
  // The time of the click or key press behind the launch, when there is one.
  gdk_app_launch_context_set_timestamp(context.get(), gtk_get_current_event_time());
  // The first launcher stands for whichever handler it picks.
  auto launcher = GObjectPtr<GAppInfo>::adopt(
      g_app_info_create_from_commandline(default_launchers().front().program.c_str(), nullptr,
                                         G_APP_INFO_CREATE_SUPPORTS_URIS, nullptr));
  if (!launcher) return {};
  GCharPtr id(g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context.get()),
                                                         launcher.get(), nullptr));
  return id ? id.get() : "";
}

// Main thread: nothing was launched with the token, so its launch feedback
// ends now instead of at its time-out.
void launch_failed(const std::string& token) {
  GdkDisplay* display = gdk_display_get_default();
  if (token.empty() || display == nullptr) return;
  auto context =
      GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
  g_app_launch_context_launch_failed(G_APP_LAUNCH_CONTEXT(context.get()), token.c_str());
}

}  // namespace

OpenerPlugin::OpenerPlugin()
    : launches_([this](std::string_view target, std::string_view token) -> Status {
        Status opened = open_url(target, {}, token);
        if (!opened && !token.empty())
          app_.post([token = std::string(token)](shell::App&) { launch_failed(token); });
        return opened;
      }) {}

Status OpenerPlugin::initialize(shell::App& app) {
  app_ = app.handle();
  return {};
}

std::string OpenerPlugin::page_script() const { return std::string(plugins::js::kLinkListener); }

std::string_view OpenerPlugin::page_api_member() { return plugins::js::kApiOpener; }

void OpenerPlugin::open_for_navigation(std::string url, bool user_gesture) {
  // Hidden frames and timers must not be able to flood the desktop with
  // browser windows and mail drafts.
  if (!user_gesture && !without_gesture_.try_take(LaunchBudget::Clock::now())) return;
  std::string token = new_launch_token();
  if (!launches_.push(std::move(url), token)) launch_failed(token);
}

}  // namespace tavrin::desktop
