#include "shell/window.h"

#include "base/gobject_ptr.h"
#include "base/url.h"
#include "shell/app.h"
#include "shell/local_scheme.h"
#include "shell/page_scripts.h"
#include "shell/webkit_ptr.h"

namespace tavrin::shell {

namespace {

// Ended at the limit rather than left to push the machine into swap; the
// engine starts shedding caches at its usual fractions of the limit, and
// checks every few seconds so that a fast leak is caught near it.
constexpr double kKillAtLimit = 1.0;
constexpr double kMemoryPollSeconds = 5.0;

// Website data and cookies in one directory, cookies in the engine's text
// format so they survive restarts; the default store when none is given.
// The sandbox and memory limit are set before any web process exists.
WebKitWebContext* make_web_context(const std::optional<std::string>& data_directory,
                                   const WebProcessOptions& web_process) {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (data_directory) {
    manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_directory->c_str(),
                     "base-cache-directory", data_directory->c_str(), nullptr)));
    std::string cookie_file = *data_directory + "/cookies";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookie_file.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  }
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>
      memory(nullptr, webkit_memory_pressure_settings_free);
  if (web_process.memory_limit_mib) {
    memory.reset(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(memory.get(), *web_process.memory_limit_mib);
    webkit_memory_pressure_settings_set_kill_threshold(memory.get(), kKillAtLimit);
    webkit_memory_pressure_settings_set_poll_interval(memory.get(), kMemoryPollSeconds);
  }
  // Construct-only properties; a null data manager is the engine's default store.
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  manager.get(), "memory-pressure-settings",
                                                  memory.get(), nullptr));
  if (context != nullptr && web_process.use_sandbox && web_process.use_sandbox())
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

void apply_settings(WebKitWebView* web_view, bool cpu_rendering) {
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  if (cpu_rendering)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
}

}  // namespace

Window::Window(App& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

Window::~Window() {
  if (web_view_ != nullptr) g_signal_handlers_disconnect_by_data(web_view_, this);
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

Result<Window*> Window::create(App& app, WindowOptions options) {
  if (app.find_window(options.label) != nullptr)
    return fail("a window labelled `" + options.label + "` already exists");
  std::unique_ptr<Window> window(new Window(app, std::move(options)));
  TAVRIN_TRY(window->build_toplevel());
  Window* raw = &app.add_window(std::move(window));
  GtkWidget* toplevel = GTK_WIDGET(raw->window_);
  // Mapped before the web view exists: making the web context (the engine's
  // set-up and the persistent data store) is the slow part of start-up, and
  // the window need not wait for it. Plugins have had the window (a saved
  // geometry is in place), so it appears where it belongs.
  gtk_widget_show(toplevel);
  gdk_display_flush(gtk_widget_get_display(toplevel));
  if (auto built = raw->build_web_view(); !built) {
    gtk_widget_destroy(toplevel);  // unregisters and deletes raw
    return std::unexpected(built.error());
  }
  webkit_web_view_load_uri(raw->web_view_, raw->options_.url.c_str());
  gtk_widget_show_all(toplevel);
  gtk_widget_grab_focus(GTK_WIDGET(raw->web_view_));
  return raw;
}

Status Window::build_toplevel() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (window_ == nullptr) return fail("failed to create the window");
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, options_.width, options_.height);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_decorated(window_, TRUE);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  return {};
}

Status Window::build_web_view() {
  auto context = GObjectPtr<WebKitWebContext>::adopt(make_web_context(options_.data_directory, options_.web_process));
  if (!context) return fail("failed to create the web context");
  // The local origin answers with the origin of the address this window
  // was created with as the one allowed cross-origin reader.
  auto start = url::Url::parse(options_.url);
  register_local_scheme(context.get(), start ? start->origin() : "null",
                        app_.config().dashboard_host);

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::vector<PageScript> scripts = shell_page_scripts(app_, options_.label);
  if (!options_.page_script.empty()) scripts.push_back(PageScript{options_.page_script, {}});
  for (const PageScript& page_script : scripts) {
    std::vector<const char*> patterns;
    for (const std::string& pattern : page_script.only_into) patterns.push_back(pattern.c_str());
    patterns.push_back(nullptr);
    UserScriptPtr script(webkit_user_script_new(
        page_script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        page_script.only_into.empty() ? nullptr : patterns.data(), nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                           "user-content-manager", content.get(), nullptr));
  if (web_view_ == nullptr) return fail("failed to create the web view");
  apply_settings(web_view_, options_.cpu_rendering);
  channel_ = std::make_unique<IpcChannel>(app_, options_.label, web_view_, content.get());
  // The minimum applies to the client area, which the web view fills.
  gtk_widget_set_size_request(GTK_WIDGET(web_view_), options_.min_width, options_.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  return {};
}

void Window::evaluate_script(const std::string& script) {
  if (web_view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  // New-window requests and responses keep the engine's defaults.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<Window*>(data);
  if (!self->options_.navigation_handler) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
  if (self->options_.navigation_handler(*self, uri != nullptr ? uri : "", user_gesture))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Window::on_destroy(GtkWidget*, gpointer data) {
  // GTK destroys the web view after this handler, so plugins still see both.
  auto* self = static_cast<Window*>(data);
  self->app_.window_destroyed(*self);  // deletes self
}

PageState* find_page_state(App& app, std::string_view label) {
  Window* window = app.find_window(label);
  return window != nullptr ? window->page() : nullptr;
}

}  // namespace tavrin::shell
