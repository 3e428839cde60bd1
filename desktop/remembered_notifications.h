// The notifications the server still shows that the shell may hear about
// again, by the server's id: for action events (followed ones) and for
// closing them by the page's id. Bounded: past the cap the oldest is
// forgotten, so a page that sends without end cannot grow it. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::desktop {

inline constexpr std::size_t kRememberedNotificationCap = 256;

struct RememberedNotification {
  std::optional<std::int32_t> page_id;  // the options' `id`
  nlohmann::json options;               // the JSON copy that action events carry
  bool followed = false;                // offered "default" and sends action events
  // The shell's own notifications: what a click on the notification itself
  // sets going.
  std::function<void()> on_click;
  // ... and what one of their own action buttons sets going, by action key.
  std::function<void(const std::string& key)> on_action = {};
};

class RememberedNotifications {
 public:
  explicit RememberedNotifications(std::size_t cap = kRememberedNotificationCap) : cap_(cap) {}

  void remember(std::uint32_t server_id, RememberedNotification notification);
  std::optional<RememberedNotification> find(std::uint32_t server_id) const;
  void forget(std::uint32_t server_id);
  // Forgets and returns the server ids of every notification with this page id.
  std::vector<std::uint32_t> take_by_page_id(std::int32_t page_id);
  // The server went away: its ids mean nothing to the next one.
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::size_t cap_;
  std::uint64_t next_order_ = 0;
  struct Entry {
    std::uint64_t order;
    RememberedNotification notification;
  };
  std::map<std::uint32_t, Entry> by_server_id_;
  std::map<std::uint64_t, std::uint32_t> by_age_;  // order → server id, oldest first
};

}  // namespace tavrin::desktop
