// The page's permission table: one manifest per area of the shell's commands
// (two permissions per command, allow- and deny-, and a default group), and
// the one grant the program makes: the default group of `core` to the window
// "main" on the program's own origin. Nothing is denied and no scope applies.
#pragma once

#include "shell/context.hpp"

namespace fh {

shell::PermissionTable build_permission_table();

}  // namespace fh
