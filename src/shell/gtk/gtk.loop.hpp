// Getting work onto the GTK thread, the one thread that may touch GTK and
// WebKit objects.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace shell::gtk {

// Runs `task` on the GTK thread: at once when called there, otherwise queued
// to the default main context. Safe from any thread; a task queued after the
// loop has ended never runs. The GTK thread holds the default main context
// from the shell's build on (see `own_main_context`), so no other thread can
// acquire it and run a task itself.
void post_to_loop(std::function<void()> task);

// Queues `task` to the GTK thread's loop even when called there: for work
// that must not run inside the signal handler that asks for it, or that must
// keep its order among tasks queued from several threads (they run in the
// order they were queued). Safe from any thread.
void defer_to_loop(std::function<void()> task);

// Makes the calling thread the GTK thread for good: it acquires the default
// main context and never releases it.
void own_main_context();

// Whether the caller is the GTK thread.
bool on_loop_thread();

// Runs `task` on the GTK thread and waits for its result. From a thread other
// than the GTK thread this blocks until the loop gets to it, so the GTK
// thread must never wait for the caller.
template <class F>
auto run_on_loop(F task) -> std::invoke_result_t<F> {
  using T = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  post_to_loop([promise, task = std::move(task)]() mutable {
    if constexpr (std::is_void_v<T>) {
      task();
      promise->set_value();
    } else {
      promise->set_value(task());
    }
  });
  return result.get();
}

}  // namespace shell::gtk
