#include "shell/page_state.h"

#include "shell/ipc_message.h"

namespace tavrin::shell {

std::uint64_t PageState::add_listener(std::string owner, std::string event, std::uint64_t handler,
                                      bool envelope) {
  std::uint64_t id = next_listener_++;
  listeners_.push_back(PageListener{id, std::move(owner), std::move(event), handler, envelope});
  return id;
}

bool PageState::remove_listener(std::string_view owner, std::string_view event, std::uint64_t id) {
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->id == id && it->owner == owner && it->event == event) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

bool PageState::remove_listener_by_handler(std::string_view owner, std::string_view event,
                                           std::uint64_t handler) {
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->handler == handler && it->owner == owner && it->event == event) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

std::string PageState::delivery_script(std::string_view owner, std::string_view event,
                                       const nlohmann::json& payload) const {
  std::string script;
  std::string bare;  // serialised once for every listener without an envelope
  for (const PageListener& listener : listeners_) {
    if (listener.owner != owner || listener.event != event) continue;
    std::string data;
    if (listener.envelope) {
      data = to_json_text({{"event", listener.event}, {"id", listener.id}, {"payload", payload}});
    } else {
      if (bare.empty()) bare = to_json_text(payload);
      data = bare;
    }
    // JSON is valid script text, so the values go in as literals.
    script += "window.__tavrinShell.runCallback(" + std::to_string(listener.handler) + ", " + data +
              ");\n";
  }
  return script;
}

std::uint32_t PageState::add_resource(std::shared_ptr<PageResource> resource) {
  std::uint32_t rid = next_resource_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<PageResource> PageState::resource(std::uint32_t rid) const {
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool PageState::close_resource(std::uint32_t rid) { return resources_.erase(rid) > 0; }

void PageState::clear() {
  listeners_.clear();
  resources_.clear();
}

}  // namespace tavrin::shell
