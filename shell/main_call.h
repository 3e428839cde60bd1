// Lets a command handler on a worker thread do GTK work: the work is posted
// to the main loop and the worker waits for its result. The main thread
// never waits for a worker, so this cannot deadlock as long as it is only
// called off the main loop (it refuses otherwise).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "shell/app_handle.h"

namespace tavrin::shell {

inline constexpr std::string_view kApplicationEnded = "the application has ended";

// True on a thread that currently runs the default main context.
bool on_main_loop();

namespace detail {

template <class T>
struct MainCall {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<T>> result;

  void finish(Result<T> value) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result.emplace(std::move(value));
    }
    done.notify_all();
  }
};

// Completes the call with an error if the posted work is dropped unrun (the
// application ended first).
template <class T>
struct MainCallGuard {
  std::shared_ptr<MainCall<T>> call;
  explicit MainCallGuard(std::shared_ptr<MainCall<T>> c) : call(std::move(c)) {}
  MainCallGuard(MainCallGuard&&) = default;
  MainCallGuard& operator=(MainCallGuard&&) = default;
  ~MainCallGuard() {
    if (call) call->finish(fail(std::string(kApplicationEnded)));
  }
};

}  // namespace detail

template <class T>
Result<T> call_on_main(const AppHandle& app, std::move_only_function<Result<T>(App&)> work) {
  if (on_main_loop()) return fail("main-loop work requested from the main loop");
  auto call = std::make_shared<detail::MainCall<T>>();
  bool posted = app.post([guard = detail::MainCallGuard<T>(call), work = std::move(work)](
                             App& running) mutable { guard.call->finish(work(running)); });
  if (!posted) return fail(std::string(kApplicationEnded));
  std::unique_lock lock(call->mutex);
  call->done.wait(lock, [&] { return call->result.has_value(); });
  return std::move(*call->result);
}

}  // namespace tavrin::shell
