#include "shell/app.h"

#include <algorithm>
#include <csignal>
#include <deque>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "base/gobject_ptr.h"
#include "shell/window.h"
#include "shell/worker_pool.h"

namespace tavrin::shell {

// State shared between the application and every handle to it. `app` is set
// to null when the application ends; posted work is dropped from then on.
struct AppShared {
  std::mutex mutex;
  App* app = nullptr;
  const config::AppConfig* config = nullptr;
  const config::PackageInfo* package = nullptr;
  std::deque<std::move_only_function<void(App&)>> queue;
  bool drain_scheduled = false;
  bool restart = false;

  // Runs on the main loop: everything posted so far, in posting order.
  static gboolean drain(gpointer data) {
    auto* self = static_cast<AppShared*>(data);
    std::deque<std::move_only_function<void(App&)>> batch;
    App* app;
    {
      std::lock_guard lock(self->mutex);
      batch.swap(self->queue);
      self->drain_scheduled = false;
      app = self->app;
    }
    if (app != nullptr) {
      for (auto& work : batch) work(*app);
    }
    return G_SOURCE_REMOVE;
  }
};

namespace {

void release_shared(gpointer data) { delete static_cast<std::shared_ptr<AppShared>*>(data); }

gboolean drain_trampoline(gpointer data) {
  return AppShared::drain(static_cast<std::shared_ptr<AppShared>*>(data)->get());
}

}  // namespace

bool AppHandle::post(std::move_only_function<void(App&)> work) const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  if (shared_->app == nullptr) return false;
  shared_->queue.push_back(std::move(work));
  if (!shared_->drain_scheduled) {
    shared_->drain_scheduled = true;
    // The source keeps the shared state alive until it has run.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_trampoline, new std::shared_ptr<AppShared>(shared_),
                    release_shared);
  }
  return true;
}

void AppHandle::spawn(std::move_only_function<void()> work) const {
  WorkerPool::instance().spawn(std::move(work));
}

const config::AppConfig& AppHandle::config() const { return *shared_->config; }

const config::PackageInfo& AppHandle::package_info() const { return *shared_->package; }

Plugin* AppHandle::find_plugin(std::string_view name) const {
  if (!shared_) return nullptr;
  std::lock_guard lock(shared_->mutex);
  return shared_->app != nullptr ? shared_->app->find_plugin(name) : nullptr;
}

bool AppHandle::request_exit(bool restart) const {
  if (!shared_) return false;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->app == nullptr) return false;
    if (restart) shared_->restart = true;
  }
  return post([](App& app) { app.quit(); });
}

bool AppHandle::end_here() const {
  if (!shared_ || !g_main_context_is_owner(g_main_context_default())) return false;
  App* app;
  {
    std::lock_guard lock(shared_->mutex);
    app = shared_->app;
  }
  if (app == nullptr) return false;
  app->finish();
  return true;
}

Result<std::unique_ptr<App>> App::create(const config::AppConfig& config,
                                         const config::PackageInfo& package,
                                         std::string ipc_key) {
  auto allow_list = config::resolve_capability(config::default_capability(config.dashboard_host));
  if (!allow_list) return fail("command allow-list: " + allow_list.error().message);
  return std::make_unique<App>(config, package, std::move(*allow_list), std::move(ipc_key));
}

App::App(const config::AppConfig& config, const config::PackageInfo& package,
         config::AllowList allow_list, std::string ipc_key)
    : config_(config),
      package_(package),
      allow_list_(std::move(allow_list)),
      ipc_key_(std::move(ipc_key)),
      shared_(std::make_shared<AppShared>()) {
  shared_->app = this;
  shared_->config = &config_;
  shared_->package = &package_;
}

App::~App() {
  std::lock_guard lock(shared_->mutex);
  shared_->app = nullptr;
  shared_->queue.clear();
}

bool App::restart_requested() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->restart;
}

void App::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::lock_guard lock(plugins_mutex_);
  plugins_.push_back(std::move(plugin));
}

void App::add_command_group(std::unique_ptr<CommandGroup> group) {
  std::lock_guard lock(plugins_mutex_);
  groups_.push_back(std::move(group));
}

Status App::init_toolkit() {
  // GTK gets only the program name: the application has no options of its
  // own, and the full argument vector stays intact for the single-instance
  // hand-off.
  // One name for the window everywhere: the Wayland app id (GTK takes the
  // program name), the X11 WM_CLASS and the desktop entry's file name and
  // StartupWMClass are all the application identifier, so docks, switchers
  // and notification centres find our entry, icon and name.
  g_set_prgname(config().identifier.c_str());
  int argc = 1;
  char program[] = "tavrin-trading";
  char* args[] = {program, nullptr};
  char** argv = args;
  GErrorOut error;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, error.out()))
    return fail(error.message("unknown reason"));
  // After GTK's start, which would set its own (the name capitalised).
  gdk_set_program_class(config().identifier.c_str());
  toolkit_ready_ = true;
  return {};
}

Status App::initialize_plugins() {
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    Plugin& plugin = *plugins_[i];
    if (auto status = plugin.initialize(*this); !status) {
      return fail(std::string(plugin.name()) + ": " + status.error().message);
    }
  }
  return {};
}

Status App::register_plugin(std::unique_ptr<Plugin> plugin) {
  if (auto status = plugin->initialize(*this); !status) {
    return fail(std::string(plugin->name()) + ": " + status.error().message);
  }
  add_plugin(std::move(plugin));
  return {};
}

Plugin* App::find_plugin(std::string_view name) const {
  std::lock_guard lock(plugins_mutex_);
  for (const auto& plugin : plugins_)
    if (plugin->name() == name) return plugin.get();
  return nullptr;
}

CommandGroup* App::find_command_group(std::string_view name) const {
  std::lock_guard lock(plugins_mutex_);
  for (const auto& group : groups_)
    if (group->name() == name) return group.get();
  for (const auto& plugin : plugins_)
    if (plugin->name() == name) return plugin.get();
  return nullptr;
}

std::vector<std::string> App::component_page_scripts() const {
  std::lock_guard lock(plugins_mutex_);
  std::vector<std::string> scripts;
  for (const auto& plugin : plugins_)
    if (auto script = plugin->page_script(); !script.empty()) scripts.push_back(std::move(script));
  for (const auto& group : groups_)
    if (auto script = group->page_script(); !script.empty()) scripts.push_back(std::move(script));
  return scripts;
}

void App::add_page_api_member(std::string_view script) { page_api_members_.emplace_back(script); }

Window& App::add_window(std::unique_ptr<Window> window) {
  Window& added = *window;
  windows_.push_back(std::move(window));
  for (const auto& plugin : plugins_) plugin->on_window_ready(added);
  return added;
}

Window* App::find_window(std::string_view label) const {
  for (const auto& window : windows_)
    if (window->label() == label) return window.get();
  return nullptr;
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> list;
  for (const auto& window : windows_) list.push_back(window.get());
  return list;
}

void App::window_destroyed(Window& window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& entry) { return entry.get() == &window; });
  if (it == windows_.end()) return;
  for (const auto& plugin : plugins_) plugin->on_window_destroyed(window);
  // Looked up again: a plugin may have added a window meanwhile.
  it = std::find_if(windows_.begin(), windows_.end(),
                    [&](const auto& entry) { return entry.get() == &window; });
  auto owned = std::move(*it);
  windows_.erase(it);
  owned.reset();
  if (windows_.empty()) quit();
}

void App::quit() {
  if (running_) {
    running_ = false;
    gtk_main_quit();
  }
}

void App::run(std::move_only_function<Status(App&)> setup,
              std::move_only_function<void(const Error&)> on_setup_error) {
  struct SetupCall {
    App* app;
    std::move_only_function<Status(App&)> setup;
    std::move_only_function<void(const Error&)> on_error;
  };
  auto* call = new SetupCall{this, std::move(setup), std::move(on_setup_error)};
  // Idle at default priority: runs once the loop is up and has nothing else.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<SetupCall*>(data);
        if (auto status = call->setup(*call->app); !status) call->on_error(status.error());
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<SetupCall*>(data); });
  // kill, Ctrl+C and the end of the session end the program the way closing
  // its window does: the plugins hear the exit notice, the status is 0. The
  // handlers stay until then, so a repeated signal cannot cut a save short.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer app) -> gboolean {
          static_cast<App*>(app)->quit();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  running_ = true;
  gtk_main();
  running_ = false;
  finish();
}

void App::finish() {
  if (finished_) return;
  finished_ = true;
  quit();
  // Windows still open (an exit request rather than a close) stay until the
  // plugins have heard the exit notice, so they can still read their state.
  for (const auto& plugin : plugins_) plugin->on_exit(*this);
  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->app = nullptr;
    shared_->queue.clear();
  }
}

}  // namespace tavrin::shell
