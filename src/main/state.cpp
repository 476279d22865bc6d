#include "main/state.hpp"

namespace fh {

State* try_app_state(const shell::AppHandle& app) { return app.try_state<State>(); }

State& app_state(const shell::AppHandle& app) { return app.state<State>("State"); }

std::chrono::seconds age(MonotonicTime since, MonotonicTime now) {
  if (now <= since) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - since);
}

}  // namespace fh
