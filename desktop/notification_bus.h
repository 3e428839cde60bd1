// The shell's client of the desktop's notification server: one session-bus
// connection, opened on first use, and one thread, "notification-actions",
// that sends every call asynchronously and hears the server's signals. No
// caller ever waits for the server, and a flood of notifications costs
// queue entries, not threads.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/gobject_ptr.h"
#include "desktop/notify_call.h"

namespace tavrin::desktop {

inline constexpr std::string_view kNotificationThreadName = "notification-actions";
// A reply later than this counts as no server; the notification is dropped.
inline constexpr int kNotifyTimeoutMs = 5000;
// Calls awaiting their reply at once; the rest wait in the backlog.
inline constexpr std::size_t kMaxNotifyInFlight = 64;
// Notifications waiting to be sent; past this, new ones are dropped.
inline constexpr std::size_t kMaxNotifyBacklog = 4096;

class NotificationBus {
 public:
  // All run on the notification thread, one at a time.
  struct Events {
    std::function<void(std::uint32_t id, const std::string& key)> action_invoked;
    // The server's activation token for the window, sent just before
    // ActionInvoked of the same notification (servers that have it).
    std::function<void(std::uint32_t id, const std::string& token)> activation_token;
    std::function<void(std::uint32_t id)> closed;
    // The server went away or another took its name: earlier ids are void.
    std::function<void()> server_changed;
  };
  // Runs on the notification thread with the server's id once it has
  // accepted the notification; never runs for a dropped one.
  using Accepted = std::move_only_function<void(std::uint32_t id)>;

  explicit NotificationBus(Events events);
  ~NotificationBus();
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  // From any thread; returns at once. Failures (no bus, no server, an error
  // reply, a timeout) drop the notification without a message.
  void notify(NotifyArguments args, Accepted on_accepted = {});
  // Asks the server to close notification `id`; from any thread.
  void close(std::uint32_t id);

  struct State;  // lives on the notification thread

 private:
  struct Request {
    enum class Kind { kNotify, kClose } kind;
    NotifyArguments args;
    Accepted on_accepted;
    std::uint32_t close_id = 0;
  };
  void submit(Request request);
  void start_thread();  // with mutex_ held
  static gboolean drain_requests(gpointer self);

  Events events_;
  std::mutex mutex_;
  std::deque<Request> requests_;
  bool drain_scheduled_ = false;
  GMainContextPtr context_;
  GMainLoopPtr loop_;
  std::thread thread_;
  State* state_ = nullptr;  // notification thread only
};

}  // namespace tavrin::desktop
