// The `window-state` plugin: loads the saved window states when it is set
// up, restores each window when it is ready, follows its moves, resizes and
// close request, and writes the file once at exit.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin.h"
#include "windowstate/window_state_store.h"

namespace tavrin::windowstate {

class WindowStatePlugin final : public shell::Plugin {
 public:
  struct Followed;  // one window's signal handlers

  WindowStatePlugin();
  ~WindowStatePlugin() override;

  std::string_view name() const override { return "window-state"; }
  Status initialize(shell::App& app) override;
  void on_window_ready(shell::Window& window) override;
  void on_window_destroyed(shell::Window& window) override;
  void on_exit(shell::App& app) override;
  // Its member of the page API. Compiled in, so every page has it whether or
  // not the plugin is registered yet.
  static std::string_view page_api_member();

 private:
  std::optional<std::string> directory_;
  std::optional<WindowStateStore> store_;  // from initialisation on
  std::map<std::string, std::unique_ptr<Followed>, std::less<>> followed_;
};

}  // namespace tavrin::windowstate
