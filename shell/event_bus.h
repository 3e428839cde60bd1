// Events from the shell to the pages' listeners: an event of an owner (a
// group or plugin) runs every listener the pages registered for it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace tavrin::shell {

class App;

// Main thread: runs every listener of (owner, event) in every page, or only
// in the page of the web view labelled `target`.
void deliver_event(App& app, std::string_view owner, std::string_view event,
                   const nlohmann::json& payload,
                   std::optional<std::string_view> target = std::nullopt);
// From any thread: the same, posted to the main loop.
void post_event(const AppHandle& app, std::string owner, std::string event, nlohmann::json payload,
                std::optional<std::string> target = std::nullopt);

}  // namespace tavrin::shell
