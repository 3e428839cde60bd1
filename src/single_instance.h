// The `single-instance` plugin: one running instance per session bus. The
// first instance owns a well-known name and serves ExecuteCallback (and the
// same with the launch's platform data); a later launch forwards its argv,
// cwd and startup id or activation token there and exits with status 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.h"
#include "src/launch_activation.h"

namespace tavrin::app {

// Called on the bus service thread when a later launch hands over its argv
// and cwd; `activation` is empty when it came through plain ExecuteCallback.
// It must not block: the later launch waits for the reply.
using HandoffCallback =
    std::function<void(shell::AppHandle, const std::vector<std::string>& argv,
                       const std::string& cwd, const LaunchActivation& activation)>;

class SingleInstancePlugin final : public shell::Plugin {
 public:
  // `args` is this launch's whole argument vector, program name first;
  // `activation` what its launcher gave it (read before GTK started).
  SingleInstancePlugin(std::vector<std::string> args, LaunchActivation activation,
                       HandoffCallback callback);
  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }
  // Claims the bus name, or (when another instance owns it) forwards the
  // arguments and ends the process with status 0. Bus failures leave this
  // instance running without protection.
  Status initialize(shell::App& app) override;
  // Gives the bus name back so that the next launch becomes the first.
  void on_exit(shell::App& app) override;

 private:
  struct Service;
  void release();

  std::vector<std::string> args_;
  LaunchActivation activation_;
  HandoffCallback callback_;
  std::unique_ptr<Service> service_;
};

}  // namespace tavrin::app
