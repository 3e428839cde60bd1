// Real windows and web views on a private X server: the registry, the page
// state found through a window, and what plugins hear when a window goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/window.h"

namespace tavrin::shell {
namespace {

// Records the lifecycle hooks together with what was true when each ran.
class Recorder final : public Plugin {
 public:
  std::string_view name() const override { return "recorder"; }
  void on_window_ready(Window& window) override { events.push_back("ready " + window.label()); }
  void on_window_destroyed(Window& window) override {
    App& app = window.app();
    events.push_back("destroyed " + window.label());
    gtk_window_alive = window.gtk_window() != nullptr && GTK_IS_WINDOW(window.gtk_window());
    web_view_alive = window.web_view() != nullptr && WEBKIT_IS_WEB_VIEW(window.web_view());
    still_registered = app.find_window(window.label()) == &window;
    page_reachable = find_page_state(app, window.label()) == window.page() && window.page();
    loop_running = gtk_main_level() > 0;
  }
  void on_exit(App&) override { events.push_back("exit"); }

  std::vector<std::string> events;
  bool gtk_window_alive = false;
  bool web_view_alive = false;
  bool still_registered = false;
  bool page_reachable = false;
  bool loop_running = false;
};

WindowOptions options(std::string label) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = "about:blank";
  return options;
}

TEST(WindowRegistryTest, PluginsHearOfAWindowGoingWhileItIsStillWhole) {
  auto app = App::create(config::app_config(), config::package_info(), "key").value();
  auto recorder = std::make_unique<Recorder>();
  Recorder& seen = *recorder;
  app->add_plugin(std::move(recorder));
  ASSERT_TRUE(app->init_toolkit().has_value());
  ASSERT_TRUE(app->initialize_plugins().has_value());

  std::vector<std::string> labels_while_open;
  bool second_refused = false;
  bool page_found = false;
  app->run(
      [&](App& running) -> Status {
        TAVRIN_TRY(Window::create(running, options("main")));
        TAVRIN_TRY(Window::create(running, options("aux")));
        second_refused = !Window::create(running, options("main")).has_value();
        for (Window* window : running.windows()) labels_while_open.push_back(window->label());
        page_found = find_page_state(running, "aux") == running.find_window("aux")->page();
        // Closing both in turn ends the loop after the second.
        for (const char* label : {"aux", "main"})
          gtk_widget_destroy(GTK_WIDGET(running.find_window(label)->gtk_window()));
        return {};
      },
      [](const Error& error) { FAIL() << error.message; });

  EXPECT_TRUE(second_refused);
  EXPECT_EQ(labels_while_open, (std::vector<std::string>{"main", "aux"}));
  EXPECT_TRUE(page_found);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"ready main", "ready aux", "destroyed aux",
                                                   "destroyed main", "exit"}));
  EXPECT_TRUE(seen.gtk_window_alive);
  EXPECT_TRUE(seen.web_view_alive);
  EXPECT_TRUE(seen.still_registered);
  EXPECT_TRUE(seen.page_reachable);
  EXPECT_TRUE(seen.loop_running);
  EXPECT_EQ(app->find_window("main"), nullptr);
  EXPECT_TRUE(app->windows().empty());
  EXPECT_EQ(find_page_state(*app, "main"), nullptr);
}

}  // namespace
}  // namespace tavrin::shell
