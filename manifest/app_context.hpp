// The application context: the program's fixed description of itself that
// the shell's builder takes once at start-up (identity, the one window
// `main`, security settings, the page's permission table, the default window
// icon, the embedded page and the two scripts the shell adds to it).
#pragma once

#include <string_view>

#include "shell/context.hpp"

namespace fh {

// The identity's identifier, "com.fernhollow.companion": the one application
// id the desktop knows the program by (program name, desktop entry, tray
// item, session-bus name). Start-up needs it before the context is built.
std::string_view app_identifier();

// Builds the context from constants, the asset table handed in and the
// default window icon (absent when it cannot be loaded). Reports no error.
shell::Context build_app_context(shell::Assets assets);

// The body of the context thread that start-up runs with an 8 MiB stack:
// builds the context and hands it back.
shell::Context app_context_thread(shell::Assets assets);

}  // namespace fh
