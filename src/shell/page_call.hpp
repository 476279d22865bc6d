// A page call and its readers: the page's message ({cmd, args, call}, as JSON
// text) read into a Call and the page's id for it, and the readers of a
// call's named arguments. Every argument error names the argument and the
// command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/json.hpp"

namespace shell {

struct Call {
  std::string command;
  json::Value args;  // an object of named arguments
  std::string window;
};

// A page's message as read: the call, and the page's own id for it, under
// which the call's result goes back to the page.
struct PageMessage {
  Call call;
  std::string call_id;
};

// The message's text members "cmd" and "call" and its "args" (an object;
// absent or null is an empty object). Errors are the refusal sent back to
// the page.
base::Result<PageMessage> read_page_message(std::string_view message, std::string window);

base::Result<std::optional<std::string>> optional_string_arg(const Call& call, std::string_view name);
base::Result<std::string> required_string_arg(const Call& call, std::string_view name);

// A listener or handler id: a non-negative whole number the page handed out.
base::Result<std::uint64_t> required_id_arg(const Call& call, std::string_view name);

// The compact JSON text of the argument "payload"; "null" when there is none.
std::string payload_arg(const Call& call);

// The argument "target": a window label, or an object carrying one ({kind, label}).
base::Result<std::string> target_arg(const Call& call);

}  // namespace shell
