/*
 * A fixed set of detached threads takes jobs from one mutex-guarded FIFO queue. spawn appends a
 * job and wakes one thread, and each thread loops forever running the oldest job.
 */
#include "shell/worker_pool.h"

#include <algorithm>

namespace tavrin::shell {

WorkerPool& WorkerPool::instance() {
  // Deliberately leaked: worker threads may still run at process exit.
  static WorkerPool* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) std::thread([this] { run(); }).detach();
}

void WorkerPool::spawn(std::move_only_function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::move_only_function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty(); });
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so other workers can take jobs meanwhile.
    work();
  }
}

}  // namespace tavrin::shell
