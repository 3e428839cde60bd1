// A top-level window with one web view, registered with the application
// under a label. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/error.h"
#include "shell/ipc.h"

namespace tavrin::shell {

class App;
class Window;

// How the engine runs the window's web process; fixed before it starts.
struct WebProcessOptions {
  // Whether to use the engine's bubblewrap sandbox (the web process sees the
  // system's libraries and its own data, not the user's files or the session
  // bus). Asked once, after the window is mapped and before the web context
  // exists, since finding out may take a child process.
  std::function<bool()> use_sandbox;
  // Past this much memory the engine ends the web process
  // (WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT); nullopt: the engine's defaults.
  std::optional<unsigned> memory_limit_mib;
};

struct WindowOptions {
  std::string label;
  std::string url;  // start URL, loaded once the window is built
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  // Injected last, after the shell's page scripts (top frame, document start).
  std::string page_script;
  // Website data and cookies persist here; nullopt means the engine's default store.
  std::optional<std::string> data_directory;
  // WebKit's CPU rendering path (hardware-acceleration policy "never")
  // instead of the engine's default.
  bool cpu_rendering = false;
  WebProcessOptions web_process;
  // Asked for every navigation action (top frame and sub-frames), with
  // whether the user's click or key press started it; false blocks it.
  std::function<bool(Window&, std::string_view uri, bool user_gesture)> navigation_handler;
};

class Window {
 public:
  // Builds the window, registers it under the label (plugins see it in
  // on_window_ready, before it is shown and before its web view exists) and
  // shows it; then builds the web view, starts loading the URL and focuses it.
  static Result<Window*> create(App& app, WindowOptions options);
  ~Window();

  const std::string& label() const { return options_.label; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  App& app() const { return app_; }

  // The page-to-shell channel of the web view, and what belongs to the page
  // it shows; null once the web view is gone.
  IpcChannel* channel() const { return channel_.get(); }
  PageState* page() const { return channel_ ? &channel_->page() : nullptr; }

  // Runs script in the top frame of the current page; the result is ignored.
  void evaluate_script(const std::string& script);

 private:
  Window(App& app, WindowOptions options);
  Status build_toplevel();
  Status build_web_view();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  App& app_;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;  // owned by GTK (a top-level)
  WebKitWebView* web_view_ = nullptr;  // owned by the window
  std::unique_ptr<IpcChannel> channel_;
};

// Main thread: the state of the page shown in the window labelled `label`,
// or null when there is no such window.
PageState* find_page_state(App& app, std::string_view label);

}  // namespace tavrin::shell
