// The parts of the shell interface that every back end shares: the one-shot
// reply and the stop for state used before it was registered.
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace shell {

struct Reply::Shared {
  std::mutex mutex;
  bool answered = false;
  Sink sink;
};

Reply::Reply(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

namespace {

// Takes the sink out for the first answer only, so that it runs once and
// never under the lock.
Reply::Sink take_sink(std::mutex& mutex, bool& answered, Reply::Sink& sink) {
  std::lock_guard lock(mutex);
  if (answered) return {};
  answered = true;
  return std::move(sink);
}

}  // namespace

void Reply::resolve(std::string json_text) const {
  if (Sink sink = take_sink(shared_->mutex, shared_->answered, shared_->sink)) sink(true, std::move(json_text));
}

void Reply::reject(std::string error) const {
  if (Sink sink = take_sink(shared_->mutex, shared_->answered, shared_->sink)) sink(false, std::move(error));
}

bool Reply::answered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->answered;
}

void state_not_managed(std::string_view type_name) {
  std::string text = "state not managed: the shared state of type `";
  text += type_name;
  text += "` was used before it was registered\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace shell
