// The parts of the shell interface that every back end shares: the one-shot
// reply, the argument readers and the stop for state used before it was
// registered.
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

namespace {

base::Error arg_error(const Call& call, std::string_view name, std::string_view reason) {
  std::string text = "invalid args `";
  text += name;
  text += "` for command `";
  text += call.command;
  text += "`: ";
  text += reason;
  return base::error(std::move(text));
}

// The member `name` of the call's arguments; nullptr when there is none
// (also when the arguments are not an object).
const json::Value* find_arg(const Call& call, std::string_view name) {
  const json::Object* members = call.args.as_object();
  if (members == nullptr) return nullptr;
  for (const auto& [key, value] : *members) {
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace

base::Result<std::optional<std::string>> optional_string_arg(const Call& call, std::string_view name) {
  const json::Value* value = find_arg(call, name);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (const std::string* text = value->as_string()) return std::optional<std::string>(*text);
  return arg_error(call, name, "invalid type: expected a string");
}

base::Result<std::string> required_string_arg(const Call& call, std::string_view name) {
  const json::Value* value = find_arg(call, name);
  if (value == nullptr) return arg_error(call, name, "missing required key " + std::string(name));
  if (const std::string* text = value->as_string()) return *text;
  return arg_error(call, name, "invalid type: expected a string");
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
