// The page's commands: get_status, scan_now, pick_folder, open_site and
// set_api. Any other name is left to the shell, which answers "not found".
// A command that runs a scan pass runs it off the event-loop thread and
// replies when the pass ends, so the window keeps drawing meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace fh {

bool dispatch_command(const shell::Call& call, const shell::AppHandle& app, shell::Reply reply);

// `text` without the characters of the Unicode White_Space property at
// either end.
std::string trim_white_space(std::string_view text);

}  // namespace fh
