// The program's shared state: the latest status, the settings, the failed
// uploads and the time of the last inbox request, each behind a lock of its
// own. The shell holds the one State; handlers find it through the app.
//
// Lock rule: take one member's lock at a time and hold it only for a copy,
// a look-up, one assignment or a whole replacement (the settings' lock also
// across their save). Whole scan passes run one at a time behind
// `pass_lock`, which is none of the four.
//
// Every save of the shared settings goes through save_settings, which keeps
// in mind a ledger that the file lacks until a save works; close_settings is
// the last save, made by the quit.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/result.hpp"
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

// The settings as the program holds them: the Config, and what its file lacks.
struct Settings : Config {
  // Set while "companion.json" lacks ledger entries that the Config holds:
  // the error of the last save, which failed.
  std::optional<std::string> unsaved_ledger;
  // Set by the quit: no save starts after the last one, so none is cut off.
  bool closed = false;
};

struct State {
  explicit State(Config start_config) : config(Settings{std::move(start_config), std::nullopt, false}) {}

  Guarded<Status> current_status;
  Guarded<Settings> config;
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

// Writes the settings; call it with the `config` lock held. `ledger_grew`:
// the Config holds a ledger entry that no save has written yet. A save that
// fails while the file lacks ledger entries sets `unsaved_ledger`, one that
// works clears it; after close_settings nothing is written.
base::Status save_settings(Settings& settings, bool ledger_grew = false);

// When the file lacks ledger entries: saves once more, and gives the error
// when that fails too.
std::optional<std::string> retry_unsaved_ledger(State& state);

// The quit's part: waits for a save in progress, saves once more when the
// file lacks ledger entries, and lets no save start after that.
void close_settings(State& state);

// The State registered with the shell; nullptr when there is none.
State* try_app_state(const shell::AppHandle& app);

// The same, but stops the program when no State was registered.
State& app_state(const shell::AppHandle& app);

// Whole seconds from `since` to `now`, the fraction cut off; 0 when `since`
// lies ahead.
std::chrono::seconds age(MonotonicTime since, MonotonicTime now);

}  // namespace fh
