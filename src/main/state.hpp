// The program's shared state: the latest status, the settings, the failed
// uploads and the time of the last inbox request, each behind a lock of its
// own. The shell holds the one State; handlers find it through the app.
//
// Lock rule: take one member's lock at a time and hold it only for a copy,
// a look-up, one assignment or a whole replacement (the settings' lock also
// across their save). Whole scan passes run one at a time behind
// `pass_lock`, which is none of the four.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "main/config.hpp"
#include "main/status.hpp"
#include "shell/shell.hpp"

namespace fh {

// A value that is only reached through its lock:
//   auto cfg = state.config.lock();  cfg->api_url = ...;
template <class T>
class Guarded {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Access(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Access lock() { return Access(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

using MonotonicTime = std::chrono::steady_clock::time_point;

struct State {
  explicit State(Config start_config) : config(std::move(start_config)) {}

  Guarded<Status> current_status;
  Guarded<Config> config;
  Guarded<std::unordered_map<std::string, MonotonicTime>> failed_uploads;
  Guarded<std::optional<MonotonicTime>> last_inbox_fetch;

  // Held for the whole of one scan pass.
  std::mutex pass_lock;

  // The monotonic clock and the background scanner's pause. Tests replace
  // them before any pass runs; nothing changes them afterwards.
  std::function<MonotonicTime()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::seconds)> sleep_for = [](std::chrono::seconds d) {
    std::this_thread::sleep_for(d);
  };
};

// The State registered with the shell; nullptr when there is none.
State* try_app_state(const shell::AppHandle& app);

// The same, but stops the program when no State was registered.
State& app_state(const shell::AppHandle& app);

// Whole seconds from `since` to `now`, the fraction cut off; 0 when `since`
// lies ahead.
std::chrono::seconds age(MonotonicTime since, MonotonicTime now);

}  // namespace fh
