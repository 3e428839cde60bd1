/*
 * Shows an owner's event to pages by evaluating a delivery script in each window's channel.
 * deliver_event does this on the main thread. post_event can be called from any thread: it moves
 * its arguments into a closure that the main loop runs later.
 */
#include "shell/event_bus.h"

#include "shell/app.h"
#include "shell/window.h"

namespace tavrin::shell {

void deliver_event(App& app, std::string_view owner, std::string_view event,
                   const nlohmann::json& payload, std::optional<std::string_view> target) {
  for (Window* window : app.windows()) {
    // With a target, only the window with exactly that label is reached; none matching means no
    // delivery.
    if (target && window->label() != *target) continue;
    // Windows without a channel are skipped.
    if (IpcChannel* channel = window->channel())
      channel->evaluate(channel->page().delivery_script(owner, event, payload));
  }
}

void post_event(const AppHandle& app, std::string owner, std::string event, nlohmann::json payload,
                std::optional<std::string> target) {
  // The closure owns copies, so the caller's strings may be gone before it runs.
  app.post([owner = std::move(owner), event = std::move(event), payload = std::move(payload),
            target = std::move(target)](App& running) {
    // The view points into the closure's own string, which lives through the call.
    deliver_event(running, owner, event, payload,
                  target ? std::optional<std::string_view>(*target) : std::nullopt);
  });
}

}  // namespace tavrin::shell
