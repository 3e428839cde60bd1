/*
 * Runs pushed URLs through open_ on a worker thread that starts on the first push. push appends
 * under the mutex and signals wake_. serve takes one entry at a time and calls open_ with the lock
 * released, so push never waits on a launcher. The destructor sets stopping_, empties the queue
 * and joins the worker.
 */
#include "desktop/launch_queue.h"

#include <pthread.h>

#include <system_error>

#include "desktop/opener.h"

namespace tavrin::desktop {

LaunchQueue::LaunchQueue(Open open, std::size_t capacity)
    : open_(open ? std::move(open) : Open([](std::string_view target, std::string_view token) {
        return open_url(target, {}, token);
      })),
      capacity_(capacity) {}

LaunchQueue::~LaunchQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool LaunchQueue::push(std::string target, std::string activation_token) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || waiting_.size() >= capacity_) return false;
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { serve(); });
      } catch (const std::system_error&) {
        return false;
      }
      // pthread_setname_np on Linux refuses names longer than 15 bytes plus the terminator.
      const std::string name(kLaunchQueueThreadName.substr(0, 15));
      pthread_setname_np(worker_.native_handle(), name.c_str());
    }
    waiting_.push_back({std::move(target), std::move(activation_token)});
  }
  wake_.notify_one();
  return true;
}

void LaunchQueue::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // stopping_ is checked before the queue, so nothing more is opened once the destructor has
    // run.
    if (stopping_) return;
    Launch launch = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // Nobody waits for the answer: a link that no handler takes just stays shut.
    (void)open_(launch.target, launch.activation_token);
    lock.lock();
  }
}

}  // namespace tavrin::desktop
