// Start with the desktop session, the XDG way: a desktop entry in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) whose Exec line runs
// the program with its arguments. Enabled while that file exists and does not
// say Hidden=true.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// The entry's path; empty when there is no absolute config folder.
std::filesystem::path autostart_entry_path();

base::Result<bool> autostart_is_enabled(const std::filesystem::path& entry);
base::Status autostart_enable(const std::filesystem::path& entry, const std::filesystem::path& program,
                              const std::vector<std::string>& args);
base::Status autostart_disable(const std::filesystem::path& entry);

// The Exec value for a program and its arguments, quoted by the desktop-entry
// rules (and escaped as a desktop-entry string), so no byte of a path can add
// an argument or a field code.
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

// The running program's own absolute path (/proc/self/exe).
base::Result<std::filesystem::path> own_program_path();

}  // namespace platform
