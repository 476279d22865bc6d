/*
 * Keeps the shared settings and their file in step: each save records whether the file still lacks
 * ledger entries, a retry or the quit saves again, and `closed` stops all later saves. It also
 * finds the State through the app and measures a monotonic age.
 */
#include "main/state.hpp"

namespace fh {

base::Status save_settings(Settings& settings, bool ledger_grew) {
  if (settings.closed) return base::error("the program is ending");
  base::Status saved = save_config_checked(settings);
  if (saved.ok()) {
    settings.unsaved_ledger.reset();
  } else if (ledger_grew || settings.unsaved_ledger) {
    settings.unsaved_ledger = saved.error();
  }
  return saved;
}

std::optional<std::string> retry_unsaved_ledger(State& state) {
  auto settings = state.config.lock();
  // The returned status is dropped because `unsaved_ledger` already holds the outcome: empty after
  // a success, the new error after a failure.
  if (settings->unsaved_ledger) (void)save_settings(*settings);
  return settings->unsaved_ledger;
}

void close_settings(State& state) {
  // The lock waits for a save in progress.
  auto settings = state.config.lock();
  if (settings->unsaved_ledger) (void)save_settings(*settings);
  settings->closed = true;
}

State* try_app_state(const shell::AppHandle& app) { return app.try_state<State>(); }

State& app_state(const shell::AppHandle& app) { return app.state<State>("State"); }

std::chrono::seconds age(MonotonicTime since, MonotonicTime now) {
  // An equal `now` also gives 0, and a `since` in the future never yields a negative count.
  if (now <= since) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - since);
}

}  // namespace fh
