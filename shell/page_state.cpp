/*
 * Keeps a page's listener list, resource table and memory budget. Listener and resource ids come
 * from counters that only grow, and clear() leaves them as they are, so the next page does not
 * receive ids the previous page used. The budget is shared through shared_ptr with worker threads,
 * and a MemoryReservation keeps its own budget alive, so bytes taken before clear() go back to the
 * old budget.
 */
#include "shell/page_state.h"

#include "shell/ipc_message.h"

namespace tavrin::shell {

// Compare-and-swap loop: on failure compare_exchange_weak reloads `used` and the check runs again.
// The check is written as used > limit_ - bytes so that no sum can overflow; e.g. limit 256 MiB,
// used 200 MiB, request 60 MiB fails because 200 > 196.
bool MemoryBudget::try_reserve(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

std::optional<MemoryReservation> MemoryReservation::take(std::shared_ptr<MemoryBudget> budget,
                                                         std::size_t bytes) {
  // A null budget gives nothing instead of an unbounded reservation.
  if (!budget || !budget->try_reserve(bytes)) return std::nullopt;
  return MemoryReservation(std::move(budget), bytes);
}

std::optional<std::uint64_t> PageState::add_listener(std::string owner, std::string event,
                                                     std::uint64_t handler, bool envelope) {
  // Refuses once 1024 listeners are registered; nothing is evicted to make room.
  if (listeners_.size() >= kMaxPageListeners) return std::nullopt;
  std::uint64_t id = next_listener_++;
  listeners_.push_back(PageListener{id, std::move(owner), std::move(event), handler, envelope});
  return id;
}

bool PageState::remove_listener(std::string_view owner, std::string_view event, std::uint64_t id) {
  // Id, owner and event must all match, and only the first match is removed.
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
    // add_listener does not reject repeated handler ids, so each call removes only the earliest
    // matching listener.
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
  // Listeners run in registration order.
  for (const PageListener& listener : listeners_) {
    if (listener.owner != owner || listener.event != event) continue;
    std::string data;
    if (listener.envelope) {
      data = to_json_text({{"event", listener.event}, {"id", listener.id}, {"payload", payload}});
    } else {
      // The bare payload is serialised on first need and reused for each later listener without an
      // envelope.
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
  // Ids start at 1, and clear() does not reset the counter.
  std::uint32_t rid = next_resource_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<PageResource> PageState::resource(std::uint32_t rid) const {
  auto it = resources_.find(rid);
  // Returns a shared owner, so a resource handed out here stays alive even if it is closed in the
  // meantime.
  return it == resources_.end() ? nullptr : it->second;
}

bool PageState::close_resource(std::uint32_t rid) { return resources_.erase(rid) > 0; }

void PageState::clear() {
  // Dropping the map releases only the page's hold on each resource; copies obtained through
  // resource() keep theirs alive.
  listeners_.clear();
  resources_.clear();
  // Work still under way for the old page reserves from its own budget.
  memory_budget_ = std::make_shared<MemoryBudget>(kMaxPageResourceBytes);
}

}  // namespace tavrin::shell
