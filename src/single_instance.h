// The `single-instance` plugin: one running instance per session bus.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace tavrin::app {

// Called on a bus thread when a later launch hands over its argv and cwd.
using HandoffCallback =
    std::function<void(shell::AppHandle, const std::vector<std::string>& argv, const std::string& cwd)>;

class SingleInstancePlugin final : public shell::Plugin {
 public:
  SingleInstancePlugin(std::vector<std::string> args, HandoffCallback callback);
  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }
  Status initialize(shell::App& app) override;
  void on_exit(shell::App& app) override;

 private:
  std::vector<std::string> args_;
  HandoffCallback callback_;
};

}  // namespace tavrin::app
