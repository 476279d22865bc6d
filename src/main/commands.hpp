// The page's commands: get_status, scan_now, pick_folder, open_site and
// set_api. Any other name is left to the shell, which answers "not found".
// A command that runs a scan pass runs it off the event-loop thread and
// replies when the pass ends, so the window keeps drawing meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace fh {

bool dispatch_command(const shell::Call& call, const shell::AppHandle& app, shell::Reply reply);

// Starts `job` on a thread of its own; throws std::system_error when the
// system cannot start one.
using ThreadStarter = std::function<void(std::function<void()> job)>;
void start_detached_thread(std::function<void()> job);

// Runs one scan pass on a thread from `start` and replies with its status;
// `error`, when given, becomes that status's error. When no thread can be
// started, replies at once with the current status, as get_status does.
void scan_then_reply(const shell::AppHandle& app, const shell::Reply& reply,
                     std::optional<std::string> error = std::nullopt,
                     const ThreadStarter& start = start_detached_thread);

// `text` without the characters of the Unicode White_Space property at
// either end.
std::string trim_white_space(std::string_view text);

}  // namespace fh
