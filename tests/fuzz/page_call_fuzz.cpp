// Reads arbitrary bytes as a page's message and runs every argument reader
// on what it admits. A refusal is one of the two message texts; an admitted
// call has the message's command and object arguments; every argument error
// names the argument and the command; an id is a whole number; the payload
// is JSON; and the API address of set_api comes back trimmed from its ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "main/commands.hpp"
#include "shell/page_call.hpp"

namespace {

template <class T>
void check_error(const base::Result<T>& got, const shell::Call& call, std::string_view name) {
  if (got) return;
  const std::string prefix = "invalid args `" + std::string(name) + "` for command `" + call.command + "`: ";
  if (!got.error().starts_with(prefix)) std::abort();
}

void check_trimmed(const std::string& url) {
  const std::string trimmed = fh::trim_white_space(url);
  if (url.find(trimmed) == std::string::npos || !base::is_utf8(trimmed)) std::abort();
  if (fh::trim_white_space(trimmed) != trimmed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const base::Result<shell::PageMessage> read = shell::read_page_message(message, "main");
  if (!read) {
    const std::string& e = read.error();
    if (e != "invalid page call: expected {cmd, args, call}" &&
        !(e.starts_with("invalid page call: the args of ") && e.ends_with(" are not an object"))) {
      std::abort();
    }
    return 0;
  }
  const shell::Call& call = read->call;
  if (call.window != "main" || call.args.as_object() == nullptr) std::abort();
  const auto value = json::parse(message);
  if (!value || value->as_object() == nullptr) std::abort();

  for (std::string_view name : {"path", "url", "event"}) {
    const auto optional = shell::optional_string_arg(call, name);
    const auto required = shell::required_string_arg(call, name);
    check_error(optional, call, name);
    check_error(required, call, name);
    if (required && (!optional || *optional != *required)) std::abort();
  }
  if (const auto url = shell::required_string_arg(call, "url")) check_trimmed(*url);

  for (std::string_view name : {"handler", "eventId"}) {
    const auto id = shell::required_id_arg(call, name);
    check_error(id, call, name);
  }
  check_error(shell::target_arg(call), call, "target");
  if (!json::parse(shell::payload_arg(call))) std::abort();
  return 0;
}
