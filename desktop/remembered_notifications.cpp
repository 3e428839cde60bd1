// The bounded table of remembered notifications.
#include "desktop/remembered_notifications.h"

namespace tavrin::desktop {

void RememberedNotifications::remember(std::uint32_t server_id,
                                       RememberedNotification notification) {
  std::lock_guard lock(mutex_);
  // A cap of zero remembers nothing.
  if (cap_ == 0) return;
  // Re-remembering an id first drops its old age entry, so it becomes the newest and is not
  // counted twice. Both maps always hold the same ids.
  if (auto it = by_server_id_.find(server_id); it != by_server_id_.end()) {
    by_age_.erase(it->second.order);
    by_server_id_.erase(it);
  }
  // When the table is full, the oldest entries are evicted: at a cap of 256 with 256 held, exactly
  // one goes.
  while (by_server_id_.size() >= cap_) {
    auto oldest = by_age_.begin();
    by_server_id_.erase(oldest->second);
    by_age_.erase(oldest);
  }
  // Orders only ever increase (clear does not reset them), so the first key in by_age_ is always
  // the oldest.
  std::uint64_t order = next_order_++;
  by_age_.emplace(order, server_id);
  by_server_id_.emplace(server_id, Entry{order, std::move(notification)});
}

std::optional<RememberedNotification> RememberedNotifications::find(std::uint32_t server_id) const {
  std::lock_guard lock(mutex_);
  auto it = by_server_id_.find(server_id);
  if (it == by_server_id_.end()) return std::nullopt;
  // A copy is returned, so the caller can run its callbacks without holding the lock.
  return it->second.notification;
}

void RememberedNotifications::forget(std::uint32_t server_id) {
  std::lock_guard lock(mutex_);
  auto it = by_server_id_.find(server_id);
  if (it == by_server_id_.end()) return;
  by_age_.erase(it->second.order);
  by_server_id_.erase(it);
}

std::vector<std::uint32_t> RememberedNotifications::take_by_page_id(std::int32_t page_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> ids;
  // There is no index by page id, so every entry is scanned. Each match is erased from both maps
  // to keep them in step.
  for (auto it = by_server_id_.begin(); it != by_server_id_.end();) {
    if (it->second.notification.page_id == page_id) {
      ids.push_back(it->first);
      by_age_.erase(it->second.order);
      it = by_server_id_.erase(it);
    } else {
      ++it;
    }
  }
  return ids;
}

void RememberedNotifications::clear() {
  std::lock_guard lock(mutex_);
  by_server_id_.clear();
  by_age_.clear();
}

std::size_t RememberedNotifications::size() const {
  std::lock_guard lock(mutex_);
  return by_server_id_.size();
}

}  // namespace tavrin::desktop
