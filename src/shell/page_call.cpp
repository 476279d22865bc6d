/*
 * Turns the page's JSON message into a Call plus the page's call id, and reads typed named
 * arguments out of a Call's args. Every lookup goes through member, which scans in order and stops
 * at the first matching key, so a repeated key resolves to its first value. Argument errors come
 * from arg_error; read_page_message refuses with fixed texts instead.
 */
#include "shell/page_call.hpp"

#include <cmath>
#include <utility>

namespace shell {
namespace {

// The first member `name` of `object`; nullptr when there is none (also
// when `object` is no object).
const json::Value* member(const json::Value& object, std::string_view name) {
  // An args value that is not an object makes every key look absent to the readers below.
  const json::Object* members = object.as_object();
  if (members == nullptr) return nullptr;
  for (const auto& [key, value] : *members) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The text of the member `name`; nullptr when there is none or it is no text.
const std::string* text_member(const json::Value& object, std::string_view name) {
  const json::Value* value = member(object, name);
  return value != nullptr ? value->as_string() : nullptr;
}

base::Error arg_error(const Call& call, std::string_view name, std::string_view reason) {
  // For name `path`, command `open` and a type error this gives: invalid args `path` for command
  // `open`: invalid type: expected a string.
  std::string text = "invalid args `";
  text += name;
  text += "` for command `";
  text += call.command;
  text += "`: ";
  text += reason;
  return base::error(std::move(text));
}

}  // namespace

base::Result<PageMessage> read_page_message(std::string_view message, std::string window) {
  base::Result<json::Value> parsed = json::parse(message);
  // A parse failure leaves both pointers null, so bad JSON, a non-object message and a missing or
  // non-text cmd or call all get the one refusal.
  const std::string* command = parsed ? text_member(*parsed, "cmd") : nullptr;
  const std::string* call_id = parsed ? text_member(*parsed, "call") : nullptr;
  if (command == nullptr || call_id == nullptr) return base::error("invalid page call: expected {cmd, args, call}");
  // args starts as an empty object, which stays when the message has no args or a null one.
  PageMessage read{Call{*command, json::Object{}, std::move(window)}, *call_id};
  if (const json::Value* args = member(*parsed, "args"); args != nullptr && !args->is_null()) {
    if (args->as_object() == nullptr) {
      return base::error("invalid page call: the args of " + *command + " are not an object");
    }
    read.call.args = *args;
  }
  return read;
}

base::Result<std::optional<std::string>> optional_string_arg(const Call& call, std::string_view name) {
  const json::Value* value = member(call.args, name);
  // A null counts as absent here, while required_string_arg treats a null as present and of the
  // wrong type.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (const std::string* text = value->as_string()) return std::optional<std::string>(*text);
  return arg_error(call, name, "invalid type: expected a string");
}

base::Result<std::string> required_string_arg(const Call& call, std::string_view name) {
  const json::Value* value = member(call.args, name);
  if (value == nullptr) return arg_error(call, name, "missing required key " + std::string(name));
  if (const std::string* text = value->as_string()) return *text;
  return arg_error(call, name, "invalid type: expected a string");
}

base::Result<std::uint64_t> required_id_arg(const Call& call, std::string_view name) {
  const json::Value* value = member(call.args, name);
  if (value == nullptr) return arg_error(call, name, "missing required key " + std::string(name));
  // A number held as unsigned is taken as is; a double only when non-negative, whole and under the
  // bound, so 3.0 gives 3 while 2.5 is refused. Any other kind of value reaches the type error.
  if (const auto* u = std::get_if<std::uint64_t>(&value->data)) return *u;
  if (const auto* d = std::get_if<double>(&value->data); d != nullptr && *d >= 0 && *d < 9007199254740992.0 &&
                                                           std::floor(*d) == *d) {
    return static_cast<std::uint64_t>(*d);
  }
  return arg_error(call, name, "invalid type: expected a non-negative whole number");
}

std::string payload_arg(const Call& call) {
  const json::Value* value = member(call.args, "payload");
  return value != nullptr ? json::write_compact(*value) : "null";
}

base::Result<std::string> target_arg(const Call& call) {
  const json::Value* value = member(call.args, "target");
  // A plain string is the label; an object such as {kind, label: "main"} gives "main". Any other
  // value, or an object without a text label, is refused.
  if (value != nullptr) {
    if (const std::string* label = value->as_string()) return *label;
    if (const json::Value* label = member(*value, "label"); label != nullptr && label->as_string() != nullptr) {
      return *label->as_string();
    }
  }
  return arg_error(call, "target", "expected a window label");
}

}  // namespace shell
