#include "src/single_instance.h"

namespace tavrin::app {

SingleInstancePlugin::SingleInstancePlugin(std::vector<std::string> args, HandoffCallback callback)
    : args_(std::move(args)), callback_(std::move(callback)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Status SingleInstancePlugin::initialize(shell::App&) { return {}; }

void SingleInstancePlugin::on_exit(shell::App&) {}

}  // namespace tavrin::app
