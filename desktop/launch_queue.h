// One ordered queue of URLs for the desktop's handlers, served by one thread
// of its own, so that whoever asks (the navigation policy, on the main
// thread) returns at once while launchers are started and watched.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace tavrin::desktop {

// Name of the thread that serves the queue (the kernel keeps 15 bytes).
inline constexpr std::string_view kLaunchQueueThreadName = "open-launcher";
// URLs waiting at most; more are dropped, as a page that asks faster than
// launchers start is not asking on the user's behalf.
inline constexpr std::size_t kLaunchQueueCapacity = 32;

class LaunchQueue {
 public:
  // `activation_token` is the display's startup id / activation token for
  // the program to be launched ("" when there is none).
  using Open = std::function<Status(std::string_view target, std::string_view activation_token)>;

  // `open` runs on the queue's thread, one URL at a time, in pushing order;
  // its failures are dropped. By default it is open_url, which hands the
  // token to the launched program.
  explicit LaunchQueue(Open open = {}, std::size_t capacity = kLaunchQueueCapacity);
  // Waits for the URL being opened; drops those still waiting.
  ~LaunchQueue();
  LaunchQueue(const LaunchQueue&) = delete;
  LaunchQueue& operator=(const LaunchQueue&) = delete;

  // Returns at once. False when the queue is full or its thread cannot be
  // started; the URL is then dropped.
  bool push(std::string target, std::string activation_token = {});

 private:
  void serve();

  Open open_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  struct Launch {
    std::string target;
    std::string activation_token;
  };
  std::deque<Launch> waiting_;
  bool stopping_ = false;
  std::thread worker_;  // started with the first push
};

}  // namespace tavrin::desktop
