// The page-to-shell command channel of one web view. Pages post
// {key, cmd, args} texts to the script message handler; each call is checked
// (launch key, then origin, window label and allow-list) before a handler on
// the worker pool answers it. Answers go back through the message's reply;
// events and listener callbacks go to the page as scripts, with their data
// inside, so there is no command by which a page fetches channel data and no
// call is exempt from the check.
#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permission.h"
#include "shell/app_handle.h"
#include "shell/page_state.h"

namespace tavrin::shell {

class App;

// window.webkit.messageHandlers.<name>
inline constexpr std::string_view kMessageHandlerName = "tavrinShell";
// Calls dropped for a wrong key or a malformed message keep their reply
// unanswered (so the page's promise never settles) until the page goes, up
// to this many; past it the oldest is let go (the engine then settles it
// with undefined).
inline constexpr std::size_t kMaxHeldReplies = 64;

// Attaches the channel to a web view while its window is built. The channel
// lives as long as the web view.
void attach_ipc_channel(App& app, std::string label, WebKitWebView* web_view,
                        WebKitUserContentManager* content);

// The allow-list that every call is checked against.
const config::AllowList& command_allow_list(const config::AppConfig& config);

// Main thread: the state of the page shown under `label`, or null.
PageState* find_page_state(App& app, std::string_view label);
// Main thread: labels of the application's web views, in creation order.
std::vector<std::string> web_view_labels(App& app);

// Main thread: runs every listener of (owner, event) in every page, or only
// in the page of the web view labelled `target`.
void deliver_event(App& app, std::string_view owner, std::string_view event,
                   const nlohmann::json& payload,
                   std::optional<std::string_view> target = std::nullopt);
// From any thread: the same, posted to the main loop.
void post_event(const AppHandle& app, std::string owner, std::string event, nlohmann::json payload,
                std::optional<std::string> target = std::nullopt);

}  // namespace tavrin::shell
