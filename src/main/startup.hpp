// Program start-up: the command line, the hand-over to a copy that runs
// already, the settings, the game folder when none is set, the shell's
// registrations, the application context built on a thread with an 8 MiB
// stack, then the shell's event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/config.hpp"
#include "shell/context.hpp"

namespace fh {

// The 21 places a game folder usually is, in the order they are tried: the
// drives C to F of the Wine prefix, five endings each, then the macOS folder.
std::vector<std::filesystem::path> wow_dir_candidates();

// When `config.wow_dir` is unset: the first candidate that is a folder becomes
// it and the settings are saved, under `hold`. Returns whether it set one.
bool detect_wow_dir(Config& config, const std::vector<std::filesystem::path>& candidates,
                    const WriteHold& hold = no_hold);

// True when any argument, the program's own path included, is "--autostart".
bool started_by_autostart(const std::vector<std::string>& args);

// Runs `build` on a thread of its own with an 8 MiB stack while the calling
// thread waits, and hands back its Context. Stops the program with exit code
// 101 when that thread cannot be created or `build` fails on it.
shell::Context build_context_on_thread(std::function<shell::Context()> build);

// Never returns: the event loop ends the process.
[[noreturn]] void run_companion(int argc, char** argv);

}  // namespace fh
