// The shell's check of one page call against the page's permission table.
// A "plugin:" key, and any call from a page that is not on the program's own
// origin, is admitted only by a grant for the calling window; the program's
// own commands called by its own page need none unless the table says the
// application keeps a permission list of its own.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "shell/context.hpp"

namespace shell {

// Ok when the call may run; otherwise an error that names the command and,
// where the table knows them, the permissions that would allow it.
base::Status check_permission(const PermissionTable& table, std::string_view key, bool own_origin,
                              std::string_view window_label);

// Glob match of a whole label: `*` any run, `?` one character, `[...]` one of
// a set or range (`[!...]` or `[^...]` for its complement).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
