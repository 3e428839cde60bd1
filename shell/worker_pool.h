// A multi-threaded pool for command handlers and background tasks. Created
// on first use; its threads are never joined, so an unfinished task (an
// update download, say) is simply abandoned when the process exits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::shell {

class WorkerPool {
 public:
  static WorkerPool& instance();

  void spawn(std::move_only_function<void()> work);

 private:
  explicit WorkerPool(unsigned threads);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
};

}  // namespace tavrin::shell
